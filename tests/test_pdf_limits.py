"""parse_pdf_text on hostile documents: small files built here that asked for gigabytes of
memory or minutes of work. Each is read in a child process whose address space is capped a
little above what it holds before the call, under a time limit: the document must be read, or
fail the page that passes a limit with the limit named, or raise MemoryError."""

import os
import zlib

import pytest

from support.isolated import outcome
from support.pdf_builder import PdfWriter, helvetica, stream

MIB = 1 << 20
SANITIZED = bool(os.environ.get("ORVANE_SANITIZED"))
PAGE_ERROR = "RuntimeError: failed to extract text from PDF page {}: "


def write(tmp_path, writer, most=64_000):
    path = tmp_path / "hostile.pdf"
    path.write_bytes(writer.bytes())
    assert path.stat().st_size <= most
    return str(path)


def zeros_then(text, size, extra=b""):
    """A stream decoding to zero bytes (whitespace to the lexer) and then `text`, `size` bytes in
    all: compressed twice, it takes a few KB."""
    data = zlib.compress(zlib.compress(b"\0" * (size - len(text)) + text, 9), 9)
    return b"<< /Length %d /Filter [/FlateDecode /FlateDecode]%s >>\nstream\n%s\nendstream" % (len(data), extra, data)


def cmap(body, codespace=b"<00> <FF>"):
    return (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            b"1 begincodespacerange %s endcodespacerange\n%s\nendcmap" % (codespace, body))


def to_unicode_font(writer, body, codespace=b"<00> <FF>", subtype=b"/Type1 /BaseFont /X"):
    to_unicode = writer.add(stream(cmap(body, codespace), compress=True))
    return writer.add(b"<< /Type /Font /Subtype %s /ToUnicode %d 0 R >>" % (subtype, to_unicode))


def result(path, expected=None, headroom=400 * MIB, timeout=60):
    """'returned' when reading `path` in the capped child gives the pages `expected`, else what
    it raised."""
    call = f"N.parse_pdf_text({path!r})"
    if expected is not None:
        call = f"assert {call} == {expected!r}"
    return outcome(call, timeout=timeout, headroom=headroom)


def test_a_direct_font_is_loaded_once_however_many_forms_draw_it(tmp_path):
    """A font written into the shared resources (not an object of its own) whose ToUnicode maps
    a million codes, selected by a form drawn 16 times on each of two pages: it was loaded again
    and kept at every draw, over 2 GiB."""
    writer = PdfWriter()
    ranges = b"".join(b"<%08X> <%08X> <0041>\n" % (k << 16, (k << 16) | 0xFFFF) for k in range(16))
    to_unicode = writer.add(stream(cmap(b"16 beginbfrange\n%sendbfrange" % ranges, b"<00000000> <FFFFFFFF>"),
                                   compress=True))
    form = writer.add(stream(b"BT /F1 1 Tf <00000000> Tj ET", b" /Type /XObject /Subtype /Form /BBox [0 0 1 1]"))
    # An encoding the reader does not know: codes are split by the ToUnicode map's codespace.
    resources = writer.add(b"<< /Font << /F1 << /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Unknown-H "
                           b"/ToUnicode %d 0 R >> >> /XObject << /Fm %d 0 R >> >>" % (to_unicode, form))
    for _ in range(2):
        writer.page(b"/Fm Do " * 16, resources=b"%d 0 R" % resources)
    assert result(write(tmp_path, writer), [(1, "A\n" * 16), (2, "A\n" * 16)], headroom=300 * MIB) == "returned"


def test_content_streams_are_decoded_within_the_page_limit(tmp_path):
    """A page's /Contents names one stream of 200 MiB three times: each entry was decoded before
    the page's 512 MiB were checked; now the third stops at the limit."""
    writer = PdfWriter()
    big = writer.add(zeros_then(b"BT /F1 1 Tf (x) Tj ET", 200 * MIB))
    writer.page([big, big, big], fonts={"F1": helvetica(writer)})
    assert result(write(tmp_path, writer), headroom=900 * MIB) == \
        PAGE_ERROR.format(1) + "syntax error in content stream: the page's content with its forms exceeds 512 MiB"


def test_form_contents_are_released_after_each_page(tmp_path):
    """Twelve pages, each drawing a form of its own that decodes to 30 MiB: every decoded form
    was kept for the whole document."""
    writer = PdfWriter()
    font = helvetica(writer)
    for number in range(1, 13):
        form = writer.add(zeros_then(b"BT /F1 1 Tf (page %d) Tj ET" % number, 30 * MIB,
                                     b" /Type /XObject /Subtype /Form /BBox [0 0 1 1]"))
        writer.page(b"/Fm Do", fonts={"F1": font}, xobjects={"Fm": form})
    expected = [(number, f"page {number}\n") for number in range(1, 13)]
    assert result(write(tmp_path, writer), expected, headroom=160 * MIB) == "returned"


def test_text_of_one_code_is_bounded(tmp_path):
    """A code mapped to 100 CJK characters (300 bytes) gives the 85 whole characters that fit in
    255 bytes; a bfrange of 65,280 codes to 2,000 characters each, and an array of such targets,
    stay within the map's bounds (they asked for 250 MB)."""
    writer = PdfWriter()
    long_target = b"<" + b"4E2D" * 100 + b">"
    huge_target = b"<" + b"0041" * 2000 + b">"
    font = to_unicode_font(writer, b"1 beginbfchar <0041> %s endbfchar\n"
                                   b"2 beginbfrange <0100> <FFFF> %s <0000> <0001> [%s %s] endbfrange"
                           % (long_target, huge_target, huge_target, huge_target),
                           b"<0000> <FFFF>", b"/Type0 /BaseFont /X /Encoding /Identity-H")
    writer.page(b"BT /F1 1 Tf <0041> Tj ET BT /F1 1 Tf <0001 0101> Tj ET", fonts={"F1": font})
    expected = [(1, "中" * 85 + "\n" + "A" * 255 + "A" * 254 + "B" + "\n")]
    assert result(write(tmp_path, writer), expected) == "returned"


def test_text_of_a_page_is_bounded(tmp_path):
    """255 bytes of text per code, shown for a million codes: 255 MB of text for one page."""
    writer = PdfWriter()
    font = to_unicode_font(writer, b"1 beginbfchar <41> <" + b"0042" * 255 + b"> endbfchar")
    writer.page(b"BT /F1 1 Tf (" + b"A" * (1 << 20) + b") Tj ET", fonts={"F1": font}, compress=True)
    assert result(write(tmp_path, writer)) == PAGE_ERROR.format(1) + "the page's text exceeds 64 MiB"


def test_many_codespace_and_cid_ranges_are_looked_up_fast(tmp_path):
    """150,000 codespace ranges and 150,000 cid ranges, 100,000 codes shown: every range was
    scanned for every code, for minutes. Where ranges overlap the later definition wins."""
    count = 150_000
    codespace = b"\n".join(b"<%06X> <%06X>" % (code, code) for code in range(count))
    cid_ranges = b"\n".join(b"<%06X> <%06X> %d" % (code, code, 34 + code % 26) for code in range(count))
    program = (b"%d begincodespacerange %s endcodespacerange\n%d begincidrange %s endcidrange\n"
               b"1 begincidrange <000000> <000009> 4559 endcidrange 1 begincidchar <000001> 34 endcidchar"
               % (count, codespace, count, cid_ranges))
    writer = PdfWriter()
    encoding = writer.add(stream(program, compress=True))
    descendant = writer.add(b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /X /CIDSystemInfo "
                            b"<< /Registry (Adobe) /Ordering (GB1) /Supplement 0 >> >>")
    font = writer.add(b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding %d 0 R /DescendantFonts [%d 0 R] >>"
                      % (encoding, descendant))
    shown = list(range(count - 1, count - 100_001, -1))
    writer.page(b"BT /F1 1 Tf <%s000000 000001> Tj ET" % b"".join(b"%06X" % code for code in shown),
                fonts={"F1": font}, compress=True)
    expected = "".join(chr(ord("A") + code % 26) for code in shown) + "中A\n"
    assert result(write(tmp_path, writer, most=2_000_000), [(1, expected)], timeout=10) == "returned"


def test_document_budget_bounds_decoded_streams(tmp_path):
    """200 pages that each show one stream decoding to 100 MiB: 20 GiB of decoding, 93 s, with
    limits per page only; the page that passes the document's 1 GiB fails."""
    writer = PdfWriter()
    font = helvetica(writer)
    shared = writer.add(zeros_then(b"BT /F1 1 Tf (x) Tj ET", 100 * MIB))
    for _ in range(200):
        writer.page(shared, fonts={"F1": font})
    assert result(write(tmp_path, writer), headroom=500 * MIB, timeout=120) == \
        PAGE_ERROR.format(11) + "the document's decoded streams exceed 1 GiB"


def test_document_budget_bounds_text_and_form_draws(tmp_path):
    """Pages of 61 MB of text each pass the document's 256 MiB of text on page 5; pages of 32,768
    form draws pass its 1,048,576 draws on page 33."""
    writer = PdfWriter()
    font = to_unicode_font(writer, b"1 beginbfchar <41> <" + b"0042" * 255 + b"> endbfchar")
    shared = writer.add(stream(b"BT /F1 1 Tf (" + b"A" * 240_000 + b") Tj ET", compress=True))
    for _ in range(8):
        writer.page(shared, fonts={"F1": font})
    assert result(write(tmp_path, writer), headroom=900 * MIB) == \
        PAGE_ERROR.format(5) + "the document's text exceeds 256 MiB"

    writer = PdfWriter()
    font = helvetica(writer)
    form = writer.add(stream(b"", b" /Type /XObject /Subtype /Form /BBox [0 0 1 1]"))
    shared = writer.add(stream(b"/Fm Do " * 32_768, compress=True))
    for _ in range(40):
        writer.page(shared, fonts={"F1": font}, xobjects={"Fm": form})
    assert result(write(tmp_path, writer), timeout=120) == \
        PAGE_ERROR.format(33) + "the document draws more than 1048576 forms"


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's operator new ends the process instead of throwing")
def test_running_out_of_memory_while_decoding_is_memory_error(tmp_path):
    """A stream decoding to 250 MiB with 100 MiB to spare: it was reported as an unsupported
    filter."""
    writer = PdfWriter()
    writer.page(writer.add(zeros_then(b"BT /F1 1 Tf (x) Tj ET", 250 * MIB)), fonts={"F1": helvetica(writer)})
    assert result(write(tmp_path, writer), headroom=100 * MIB) == "MemoryError:"
