"""parse_pdf_text: the page text rules, the font encodings, Form XObjects, the error frames,
and damaged or hostile input. Documents are written by the tests (tests/support/pdf_builder.py)."""

import inspect
import os
import subprocess
import sys

import pytest

from orvane import _native as N
from support import pdf_compare, pdf_corpus
from support.isolated import outcome, special_file
from support.pdf_builder import PdfWriter, helvetica, single_page, stream


def text_of(content, tmp_path, **font_kwargs):
    pages = N.parse_pdf_text(single_page(content, tmp_path, **font_kwargs))
    assert [p for p, _ in pages] == [1]
    return pages[0][1]


# ---- Text rules ----

@pytest.mark.parametrize("content, expected", [
    # TJ adjustments: below -100 a space, integers and reals alike.
    (b"BT /F1 12 Tf [(Hello) -250 (World)] TJ ET", "Hello World \n"),
    (b"BT /F1 12 Tf [(Hello) -100 (World)] TJ ET", "HelloWorld \n"),
    (b"BT /F1 12 Tf [(Hello) -250.0 (World)] TJ ET", "Hello World \n"),
    (b"BT /F1 12 Tf [(Hello) -100.0 (World)] TJ ET", "HelloWorld \n"),
    (b"BT /F1 12 Tf [(Hello) -100.5 (World) 300 (!)] TJ ET", "Hello World! \n"),
    (b"BT /F1 12 Tf [(a) [(b) -500 (c)] (d)] TJ ET", "ab c d \n"),
    (b"BT /F1 12 Tf (a) -200 (b) Tj ET", "a b\n"),
    # Text shown before any Tf is omitted; an unknown font name has no encoding.
    (b"BT (skipped) Tj /F1 12 Tf (kept) Tj ET", "kept\n"),
    (b"BT /F9 12 Tf (nothing) Tj ET", "\n"),
    # ET: one line feed unless the stretch since the latest Tf already ends with one.
    (b"BT /F1 12 Tf (A) Tj ET BT /F1 12 Tf ET", "A\n\n"),
    (b"BT /F1 12 Tf (A) Tj ET BT ET", "A\n"),
    (b"BT ET BT ET", "\n"),
    (b"BT /F1 1 Tf ET BT /F1 1 Tf ET", "\n\n"),
    (b"", ""),
    (b"q 1 0 0 1 0 0 cm Q", ""),
    # No text from positioning or the quote operators.
    (b"BT /F1 12 Tf (a) Tj 0 -14 Td (b) Tj T* (c) ' 1 2 (d) \" ET", "ab\n"),
    # String syntax: escapes, octal, nested parentheses, line continuation, hex strings.
    (b"BT /F1 12 Tf (\\(x\\) (y) \\101\\1012 a\\\nb \\q) Tj <48 65 6c6C 6f2> Tj ET", "(x) (y) AA2 ab qHello \n"),
    # Comments, inline images with binary data that looks like operators.
    (b"BT /F1 12 Tf % (not shown) Tj\n(shown) Tj ET", "shown\n"),
    (b"BI /W 4 /H 1 /BPC 8 /CS /G ID \x00(x) Tj ET\xff EI BT /F1 1 Tf (after) Tj ET", "after\n"),
    # Operands of other operators (dictionaries with strings) add nothing.
    (b"/Span << /ActualText (hidden) >> BDC BT /F1 12 Tf (v) Tj ET EMC", "v\n"),
])
def test_text_rules(tmp_path, content, expected):
    assert text_of(content, tmp_path) == expected


def test_pages_in_order_with_numbers_from_one(tmp_path):
    writer = PdfWriter()
    font = helvetica(writer)
    for word in ("one", "two", "three"):
        writer.page(f"BT /F1 12 Tf ({word}) Tj ET", fonts={"F1": font}, compress=word == "two")
    writer.page(["BT /F1 12 Tf (a) Tj", "(b) Tj ET"], fonts={"F1": font})  # streams read as one
    path = tmp_path / "pages.pdf"
    path.write_bytes(writer.bytes())
    assert N.parse_pdf_text(path=str(path)) == [(1, "one\n"), (2, "two\n"), (3, "three\n"), (4, "ab\n")]


def test_document_without_pages(tmp_path):
    path = tmp_path / "empty.pdf"
    path.write_bytes(PdfWriter().bytes())
    assert N.parse_pdf_text(str(path)) == []


# ---- Encodings ----

def cmap(body, codespace=b"<0000> <FFFF>"):
    return (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            b"/CMapName /Test def 1 begincodespacerange %s endcodespacerange\n%s\n"
            b"endcmap CMapName currentdict /CMap defineresource pop end end" % (codespace, body))


def simple_font(writer, font_dict):
    return writer.add(b"<< /Type /Font %s >>" % font_dict)


def type0_font(writer, encoding=b"/Identity-H", to_unicode=None, ordering=b"Identity"):
    descendant = writer.add(b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo "
                            b"<< /Registry (Adobe) /Ordering (%s) /Supplement 0 >> >>" % ordering)
    extra = b" /ToUnicode %d 0 R" % writer.add(stream(to_unicode, compress=True)) if to_unicode else b""
    return writer.add(b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding %s /DescendantFonts [%d 0 R]%s >>"
                      % (encoding, descendant, extra))


def type1_program(encoding_lines):
    clear = (b"%!PS-AdobeFont-1.0: CMR10 003.002\n/FontName /CMR10 def\n/Encoding 256 array\n"
             b"0 1 255 {1 index exch /.notdef put} for\n" + encoding_lines +
             b"readonly def\ncurrentfile eexec\n")
    return stream(clear + b"\x8f\x00binary", b" /Length1 %d /Length2 8 /Length3 0" % len(clear), compress=True)


ENCODING_CASES = {
    "win_ansi": (lambda w: simple_font(w, b"/Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding"),
                 b"(\x93caf\xe9\x94 \x80\x9f\x81)", "“café” €Ÿ"),
    "mac_roman": (lambda w: simple_font(w, b"/Subtype /TrueType /BaseFont /Arial /Encoding /MacRomanEncoding"),
                  b"(\x8e\xd2\xa5\xde)", "é“•ﬁ"),
    "standard_by_default": (lambda w: simple_font(w, b"/Subtype /Type1 /BaseFont /Times-Roman"),
                            b"(it's `q' \xae\xe1\xfb)", "it’s ‘q’ ﬁÆß"),
    "standard_named": (lambda w: simple_font(w, b"/Subtype /Type1 /BaseFont /Times-Roman /Encoding /StandardEncoding"),
                       b"(\xa4\xd0)", "⁄—"),
    "pdf_doc": (lambda w: simple_font(w, b"/Subtype /Type1 /BaseFont /X /Encoding /PDFDocEncoding"),
                b"(\x18\x80\xa0)", "˘•€"),
    "mac_expert": (lambda w: simple_font(w, b"/Subtype /Type1 /BaseFont /X /Encoding /MacExpertEncoding"),
                   b"(\x56\x57\x30)", "ﬀﬁ\uf730"),
    "symbol_default": (lambda w: simple_font(w, b"/Subtype /Type1 /BaseFont /Symbol"), b"(abp)", "αβπ"),
    "dingbats_default": (lambda w: simple_font(w, b"/Subtype /Type1 /BaseFont /ZapfDingbats"), b"(!4)", "✁✔"),
    "differences": (lambda w: simple_font(
        w, b"/Subtype /Type1 /BaseFont /X /Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding "
           b"/Differences [65 /uni0041 /u1F600 /f_f_i /a.sc /g123 /Adieresis /uni004200430044 /space 200 /eacute] >> "),
        b"(ABCDEFGHI\xc8\xc9)", "A😀ffiaÄBCD IéÉ"),
    "differences_without_base": (lambda w: simple_font(
        w, b"/Subtype /Type1 /BaseFont /X /Encoding << /Differences [39 /quotesingle] >>"), b"('`)", "'‘"),
    "type1_builtin": (lambda w: simple_font(
        w, b"/Subtype /Type1 /BaseFont /CMR10 /FontDescriptor %d 0 R" % w.add(
            b"<< /Type /FontDescriptor /FontName /CMR10 /FontFile %d 0 R >>" % w.add(
                type1_program(b"dup 11 /ff put\ndup 65 /Omega put\ndup 66 /B put\n")))),
        b"(\x0bAB C)", "ﬀ\u2126B"),  # the glyph list's Omega is the ohm sign
    "type3_dvips_names": (lambda w: simple_font(
        w, b"/Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /CharProcs << >> "
           b"/Encoding << /Differences [65 /a65 /a28 /a200 /ab] >>"), b"(ABCD)", "A"),
    "to_unicode_simple": (lambda w: simple_font(
        w, b"/Subtype /Type1 /BaseFont /X /Encoding /WinAnsiEncoding /ToUnicode %d 0 R" % w.add(stream(cmap(
            b"2 beginbfchar <41> <0042> <0A> <000A> endbfchar 1 beginbfrange <61> <62> <00660069> endbfrange",
            b"<00> <FF>")))),
        b"(AabZ\n)", "BfifjZ\n"),
    "identity_to_unicode": (lambda w: type0_font(w, to_unicode=cmap(
        b"1 beginbfchar <0001> <0048> endbfchar\n"
        b"2 beginbfrange <0002> <0004> <0061> <0010> <0011> [<00660066> <D83DDE00>] endbfrange")),
        b"<0001 0002 0003 0004 0010 0011 0099 00>", "Habcff😀"),
    "mixed_codespace": (lambda w: type0_font(w, encoding=b"/GBK-EUC-H", to_unicode=cmap(
        b"2 beginbfchar <41> <0041> <B0A1> <554A> endbfchar",
        b"<00> <80> <8140> <FEFE>"), ordering=b"GB1"),
        b"<41 B0A1 41>", "A啊A"),
    "gb1_collection": (lambda w: type0_font(w, ordering=b"GB1"), b"<11cf 0ed3 0022 ffff>", "中文A"),
    "japan1_collection": (lambda w: type0_font(w, encoding=b"/Identity-V", ordering=b"Japan1"),
                          b"<0ba4 0e08>", "中文"),
    "ucs2_cmap": (lambda w: type0_font(w, encoding=b"/UniGB-UCS2-H", ordering=b"GB1"), b"<4e2d 6587>", "中文"),
    "utf16_cmap": (lambda w: type0_font(w, encoding=b"/UniJIS-UTF16-H", ordering=b"Japan1"),
                   b"<4e2d D840DC0B 0041>", "中\U0002000bA"),
    "embedded_cmap": (lambda w: type0_font(w, encoding=b"%d 0 R" % w.add(stream(cmap(
        b"1 begincidrange <8140> <8142> 4559 endcidrange 1 begincidchar <41> 34 endcidchar",
        b"<00> <80> <8140> <FEFE>"))), ordering=b"GB1"), b"<8140 41>", "中A"),
    "identity_unresolvable": (lambda w: type0_font(w), b"<0001 0002>", ""),
}


@pytest.mark.parametrize("case", sorted(ENCODING_CASES))
def test_encodings(tmp_path, case):
    make_font, shown, expected = ENCODING_CASES[case]
    writer = PdfWriter()
    writer.page(b"BT /F1 12 Tf %s Tj ET" % shown, fonts={"F1": make_font(writer)})
    path = tmp_path / "enc.pdf"
    path.write_bytes(writer.bytes())
    assert N.parse_pdf_text(str(path)) == [(1, expected + "\n" if not expected.endswith("\n") else expected)]


DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


@pytest.mark.parametrize("cid_to_gid", [None, "identity stream"])
def test_truetype_program_maps_cids_without_to_unicode(tmp_path, cid_to_gid):
    """An Identity-H font with neither ToUnicode nor a known collection reads the Unicode of its
    glyphs from the embedded TrueType program's cmap (PyMuPDF writes the document)."""
    pymupdf = pytest.importorskip("pymupdf")
    if not os.path.exists(DEJAVU):
        pytest.skip("DejaVu Sans is not installed")
    text = "Ünïcödé ﬁ Ωμ 42"
    document = pymupdf.open()
    document.new_page().insert_text((72, 72), text, fontfile=DEJAVU, fontname="dj")
    for xref in range(1, document.xref_length()):
        subtype = document.xref_get_key(xref, "Subtype")[1]
        if subtype == "/Type0":
            document.xref_set_key(xref, "ToUnicode", "null")
        elif subtype == "/CIDFontType2" and cid_to_gid:
            mapping = document.get_new_xref()
            document.update_object(mapping, "<<>>")
            document.update_stream(mapping, b"".join(gid.to_bytes(2, "big") for gid in range(6000)))
            document.xref_set_key(xref, "CIDToGIDMap", f"{mapping} 0 R")
    path = tmp_path / "truetype.pdf"
    document.save(str(path))
    assert N.parse_pdf_text(str(path)) == [(1, text + " \n")]


def test_line_feed_from_the_font_ends_the_stretch(tmp_path):
    writer = PdfWriter()
    font = simple_font(writer, b"/Subtype /Type1 /BaseFont /X /ToUnicode %d 0 R" % writer.add(
        stream(cmap(b"2 beginbfchar <0A> <000A> <41> <0041> endbfchar", b"<00> <FF>"))))
    writer.page(b"BT /F1 1 Tf (A\\n) Tj ET BT /F1 1 Tf (A\\n) Tj /F1 1 Tf ET BT (A) Tj ET", fonts={"F1": font})
    path = tmp_path / "lf.pdf"
    path.write_bytes(writer.bytes())
    assert N.parse_pdf_text(str(path)) == [(1, "A\nA\n\nA\n")]


# ---- Form XObjects ----

def form(writer, content, resources=b""):
    return writer.add(stream(content, b" /Type /XObject /Subtype /Form /BBox [0 0 1 1]%s" % resources))


def form_document(tmp_path, build):
    """`build(writer, fonts)` returns (page content, xobjects); F1 is WinAnsi, F2 maps 'c' to 'X'."""
    writer = PdfWriter()
    fonts = {"F1": helvetica(writer), "F2": simple_font(writer, b"/Subtype /Type1 /BaseFont /X /ToUnicode %d 0 R"
                                                         % writer.add(stream(cmap(b"1 beginbfchar <63> <0058> endbfchar",
                                                                                  b"<00> <FF>"))))}
    content, xobjects = build(writer, fonts)
    writer.page(content, fonts=fonts, xobjects=xobjects)
    path = tmp_path / "forms.pdf"
    path.write_bytes(writer.bytes())
    return N.parse_pdf_text(str(path))[0][1]


def test_form_text_is_part_of_the_page(tmp_path):
    def build(writer, fonts):
        inner = form(writer, b"BT /F1 1 Tf (inner) Tj ET")
        outer = form(writer, b"BT /F1 1 Tf (outer) Tj ET /In Do", b" /Resources << /XObject << /In %d 0 R >> >>" % inner)
        image = writer.add(stream(b"\x00", b" /Type /XObject /Subtype /Image /Width 1 /Height 1"))
        return b"BT /F1 1 Tf (page) Tj ET /Out Do /Img Do /Missing Do 5 Do", {"Out": outer, "Img": image}
    assert form_document(tmp_path, build) == "page\nouter\ninner\n"


def test_form_fonts_and_encoding_restored(tmp_path):
    def build(writer, fonts):
        # The form's own F1 is F2's font; without resources of its own it falls back to the page's.
        own = form(writer, b"/F1 1 Tf (c) Tj", b" /Resources << /Font << /F1 %d 0 R >> >>" % fonts["F2"])
        borrowed = form(writer, b"/F2 1 Tf (c) Tj")
        return b"BT /F1 1 Tf (a) Tj /Own Do (c) Tj /Borrowed Do (c) Tj ET", {"Own": own, "Borrowed": borrowed}
    assert form_document(tmp_path, build) == "aXcXc\n"


def test_form_cycles_and_depth_are_bounded(tmp_path):
    def build(writer, fonts):
        # A form that draws itself, and a chain of 40 forms: text down to the depth limit.
        self_number = len(writer.objects) + 1
        looping = form(writer, b"BT /F1 1 Tf (loop) Tj ET /Self Do",
                       b" /Resources << /XObject << /Self %d 0 R >> >>" % self_number)
        assert looping == self_number
        chain = form(writer, b"BT /F1 1 Tf (40) Tj ET")
        for level in range(39, 0, -1):
            chain = form(writer, b"BT /F1 1 Tf (%d) Tj ET /Next Do" % level,
                         b" /Resources << /XObject << /Next %d 0 R >> >>" % chain)
        return b"/Loop Do /Chain Do", {"Loop": looping, "Chain": chain}
    assert form_document(tmp_path, build) == "loop\n" + "".join(f"{level}\n" for level in range(1, 17))


def test_forms_drawn_many_times_are_bounded(tmp_path):
    def build(writer, fonts):
        # Each level draws the next ten times: 10^12 draws unless bounded.
        level = form(writer, b"BT /F1 1 Tf (x) Tj ET")
        for _ in range(12):
            level = form(writer, b"/N Do " * 10, b" /Resources << /XObject << /N %d 0 R >> >>" % level)
        return b"/Top Do", {"Top": level}
    with pytest.raises(RuntimeError, match="^failed to extract text from PDF page 1: "):
        form_document(tmp_path, build)


# ---- Errors ----

def test_open_errors(tmp_path):
    with pytest.raises(OSError, match=r"^failed to open PDF: IO error: No such file or directory \(os error 2\)$"):
        N.parse_pdf_text(str(tmp_path / "missing.pdf"))
    with pytest.raises(OSError, match=r"^failed to open PDF: IO error: Is a directory \(os error 21\)$"):
        N.parse_pdf_text(str(tmp_path))
    with pytest.raises(OSError) as raised:
        N.parse_pdf_text("doc\0.pdf")
    assert str(raised.value) == "failed to open PDF: IO error: file name contained an unexpected NUL byte"


@pytest.mark.parametrize("kind", ["fifo", "/dev/zero", "/dev/null"])
def test_what_is_not_a_regular_file_is_refused_at_once(tmp_path, kind):
    """Opening a FIFO without a writer would wait forever; /dev/zero never ends."""
    path = special_file(tmp_path, kind)
    assert outcome(f"N.parse_pdf_text({path!r})") == "OSError: failed to open PDF: IO error: not a regular file"


@pytest.mark.parametrize("data", [
    b"", b"plain text, not a PDF\n", bytes(range(256)) * 8, b"%PDF-1.7\n", b"%PDF-1.4\n1 0 obj << /Type /Catalog",
])
def test_files_that_are_not_pdf(tmp_path, data):
    path = tmp_path / "bad.pdf"
    path.write_bytes(data)
    with pytest.raises(OSError, match="^failed to open PDF: .+"):
        N.parse_pdf_text(str(path))


def test_damaged_cross_reference_table_is_recovered(tmp_path):
    writer = PdfWriter()
    writer.page("BT /F1 12 Tf (kept) Tj ET", fonts={"F1": helvetica(writer)})
    data = writer.bytes()
    start = data.index(b"xref\n")
    damaged = data[:start] + data[start:].replace(b"0000000", b"0000999")  # every offset wrong
    path = tmp_path / "damaged.pdf"
    path.write_bytes(damaged)
    assert N.parse_pdf_text(str(path)) == [(1, "kept\n")]
    path.write_bytes(data[: len(data) * 2 // 3])  # truncated: recovered or refused, never a crash
    try:
        N.parse_pdf_text(str(path))
    except OSError as error:
        assert str(error).startswith("failed to open PDF: ")


@pytest.mark.parametrize("content, extra, description", [
    (b"BT 12 Tf (x) Tj ET", b"", "syntax error in content stream: Tf without a font name"),
    (b"BT Tf ET", b"", "syntax error in content stream: Tf without a font name"),
    (b"BT /F1 12 Tf (open Tj ET", b"", "syntax error in content stream: unterminated string"),
    (b"BT /F1 12 Tf <4142 Tj ET", b"", "syntax error in content stream: unterminated hex string"),
    (b"not flate data", b" /Filter /FlateDecode", "couldn't decompress stream {} 0: damaged data"),
    (b"x", b" /Filter /JBIG2Decode", "couldn't decompress stream {} 0: unsupported filter"),
])
def test_page_errors(tmp_path, content, extra, description):
    writer = PdfWriter()
    font = helvetica(writer)
    writer.page("BT /F1 12 Tf (fine) Tj ET", fonts={"F1": font})
    number = writer.add(stream(content, extra))
    writer.objects.append(b"<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>"
                          % (font, number))
    writer.pages.append(len(writer.objects))
    path = tmp_path / "page_error.pdf"
    path.write_bytes(writer.bytes())
    with pytest.raises(RuntimeError) as raised:
        N.parse_pdf_text(str(path))
    assert str(raised.value) == "failed to extract text from PDF page 2: " + description.format(number)


def test_broken_to_unicode_fails_the_page(tmp_path):
    writer = PdfWriter()
    font = simple_font(writer, b"/Subtype /Type1 /BaseFont /X /ToUnicode %d 0 R" % writer.add(
        stream(b"1 beginbfchar <41> (unterminated endbfchar")))
    writer.page("BT /F1 12 Tf (A) Tj ET", fonts={"F1": font})
    path = tmp_path / "cmap.pdf"
    path.write_bytes(writer.bytes())
    with pytest.raises(RuntimeError, match="^failed to extract text from PDF page 1: failed parsing ToUnicode CMap: "):
        N.parse_pdf_text(str(path))


def encrypted(tmp_path, user_password):
    pypdf = pytest.importorskip("pypdf")
    plain = tmp_path / "plain.pdf"
    plain.write_text("")
    writer = PdfWriter()
    writer.page("BT /F1 12 Tf (secret text) Tj ET", fonts={"F1": helvetica(writer)})
    plain.write_bytes(writer.bytes())
    out = pypdf.PdfWriter(clone_from=str(plain))
    out.encrypt(user_password=user_password, owner_password="owner", algorithm="RC4-128")
    path = tmp_path / "encrypted.pdf"
    out.write(str(path))
    return str(path)


def test_encryption_with_empty_user_password_is_read(tmp_path):
    assert N.parse_pdf_text(encrypted(tmp_path, "")) == [(1, "secret text\n")]


def test_wrong_password_is_refused(tmp_path):
    with pytest.raises(OSError, match="^failed to open PDF: decryption error: "):
        N.parse_pdf_text(encrypted(tmp_path, "user"))


# ---- Arguments ----

def test_arguments(tmp_path):
    path = single_page(b"BT /F1 1 Tf (x) Tj ET", tmp_path)
    assert N.parse_pdf_text(path) == N.parse_pdf_text(path=path) == [(1, "x\n")]
    assert str(inspect.signature(N.parse_pdf_text)) == "(path)"
    assert N.__all__.index("parse_pdf_text") == N.__all__.index("RagIndex") + 1 + ("VectorIndex" in N.__all__)
    with pytest.raises(TypeError, match=r"^parse_pdf_text\(\) missing 1 required positional argument: 'path'$"):
        N.parse_pdf_text()
    with pytest.raises(TypeError, match=r"^'PosixPath' object is not an instance of 'str'") as raised:
        N.parse_pdf_text(tmp_path)
    if sys.version_info >= (3, 11):
        assert raised.value.__notes__ == ["while processing 'path'"]
    with pytest.raises(UnicodeEncodeError):
        N.parse_pdf_text("\ud800.pdf")


def test_calls_keep_refcounts(tmp_path):
    path = single_page(b"BT /F1 1 Tf (x) Tj ET", tmp_path)
    before = sys.getrefcount(path)
    for _ in range(200):
        N.parse_pdf_text(path)
    assert sys.getrefcount(path) == before


# ---- Real documents ----

@pytest.mark.parametrize("kind", ["latin", "chinese"])
def test_word_recall_against_pymupdf(kind):
    """Every document of the corpus is read, and we produce at least 95 % of PyMuPDF's words.
    Words that our rules glue together (text positioned by moves, with no space in the strings)
    are the main difference."""
    pymupdf = pytest.importorskip("pymupdf")
    paths = pdf_corpus.documents(kind)
    if not paths:
        pytest.skip("the corpus packages cannot be downloaded here")
    # The sanitizer build reads a quarter of the documents (it is slow); its point is that every
    # document is read safely, and a sample's recall swings by a point or two with the sample.
    required = 0.95
    if os.environ.get("ORVANE_SANITIZED"):
        paths = paths[::4]
        required = 0.90
    matched = total = 0
    for path in paths:
        ours = "".join(text for _, text in N.parse_pdf_text(path))
        with pymupdf.open(path) as document:
            reference = "".join(page.get_text() for page in document)
        hit, count, _ = pdf_compare.compare(ours, reference)
        matched += hit
        total += count
    assert total > 10_000
    assert matched / total >= required


def test_mutated_documents_never_crash_or_hang():
    """A bounded fuzz pass in a child process (ORVANE_PDF_FUZZ_CASES sets the count): every case
    returns pages or raises OSError/RuntimeError; a crash, a sanitizer report or a hang fails."""
    cases = os.environ.get("ORVANE_PDF_FUZZ_CASES", "400")
    result = subprocess.run([sys.executable, "-m", "support.pdf_fuzz", "--cases", cases, "--seed", "7"],
                            cwd=os.path.dirname(os.path.abspath(__file__)), capture_output=True, text=True,
                            timeout=900)
    assert result.returncode == 0, result.stdout[-2000:] + result.stderr[-4000:]
