"""Writes the seed files of the PDF fuzzers (fuzz/corpus/pdf_*, truetype_cmap): small documents
like those the PDF tests build, their content streams and CMaps, and a TrueType program with
format 4 and 12 'cmap' subtables.

    PYTHONPATH=tests python3 scripts/dev/make_fuzz_seeds.py      (from the repository's root)
"""

import pathlib
import struct

from support.pdf_builder import PdfWriter, helvetica, stream

root = pathlib.Path(__file__).resolve().parents[2]

CONTENTS = {
    "tj_adjustments": b"BT /F1 12 Tf [(Hello) -250 (World) -100.0 (!)] TJ ET",
    "nested_arrays": b"BT /F1 12 Tf [(a) [(b) -500 (c)] (d)] TJ (e) -200 (f) Tj ET",
    "strings": b"BT /F1 12 Tf (\\(x\\) (y) \\101\\1012 a\\\nb \\q) Tj <48 65 6c6C 6f2> Tj ET",
    "comments_and_image": b"BT /F1 12 Tf % (not shown) Tj\n(shown) Tj ET\n"
                          b"BI /W 4 /H 1 /BPC 8 /CS /G ID \x00(x) Tj ET\xff EI BT /F1 1 Tf (after) Tj ET",
    "marked_content": b"/Span << /ActualText (hidden) /N 1.5 >> BDC BT /F1 12 Tf (v) Tj ET EMC q 1 0 0 1 0 0 cm Q",
    "names_and_keywords": b"/Na#6De true false null { } 0 -14 Td T* (c) ' 1 2 (d) \" /Fm Do",
}

CMAPS = {
    "bfchar_bfrange": b"2 beginbfchar <41> <0042> <0A> <000A> endbfchar\n"
                      b"2 beginbfrange <61> <62> <00660069> <0002> <0004> [<00660066> <D83DDE00>] endbfrange",
    "mixed_codespace": b"2 begincodespacerange <00> <80> <8140> <FEFE> endcodespacerange\n"
                       b"2 beginbfchar <41> <0041> <B0A1> <554A> endbfchar /space",
    "cid_ranges": b"1 begincodespacerange <00> <80> <8140> <FEFE> endcodespacerange\n"
                  b"2 begincidrange <8140> <8142> 4559 <8141> <81FF> 10 endcidrange 1 begincidchar <41> 34 endcidchar",
    "glyph_names": b"1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar <01> /space <02> /f_f_i endbfchar"
                   b" /Adobe-GB1-UCS2 usecmap",
}


def cmap(body):
    return (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            b"/CMapName /Seed def 1 begincodespacerange <0000> <FFFF> endcodespacerange\n%s\n"
            b"endcmap CMapName currentdict /CMap defineresource pop end end" % body)


def documents():
    text = PdfWriter()
    font = helvetica(text)
    for content in CONTENTS.values():
        text.page(content, fonts={"F1": font}, compress=content is CONTENTS["strings"])
    yield "text_rules.pdf", text.bytes()

    forms = PdfWriter()
    font = helvetica(forms)
    inner = forms.add(stream(b"BT /F1 1 Tf (inner) Tj ET", b" /Type /XObject /Subtype /Form /BBox [0 0 1 1]"))
    outer = forms.add(stream(b"BT /F1 1 Tf (outer) Tj ET /In Do /In Do",
                             b" /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /In %d 0 R >> >>"
                             % inner))
    forms.page(b"BT /F1 1 Tf (page) Tj ET /Out Do", fonts={"F1": font}, xobjects={"Out": outer})
    forms.page([b"BT /F1 1 Tf (a) Tj", b"(b) Tj ET"], fonts={"F1": font})
    yield "forms.pdf", forms.bytes()

    fonts = PdfWriter()
    to_unicode = fonts.add(stream(cmap(CMAPS["bfchar_bfrange"]), compress=True))
    descendant = fonts.add(b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo "
                           b"<< /Registry (Adobe) /Ordering (GB1) /Supplement 0 >> >>")
    type0 = fonts.add(b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H "
                      b"/DescendantFonts [%d 0 R] /ToUnicode %d 0 R >>" % (descendant, to_unicode))
    embedded = fonts.add(stream(cmap(CMAPS["cid_ranges"])))
    cjk = fonts.add(b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding %d 0 R /DescendantFonts [%d 0 R] >>"
                    % (embedded, descendant))
    differences = fonts.add(b"<< /Type /Font /Subtype /Type1 /BaseFont /X /Encoding << /BaseEncoding "
                            b"/WinAnsiEncoding /Differences [65 /uni0041 /f_f_i /a.sc 200 /eacute] >> >>")
    fonts.page(b"BT /F1 1 Tf <0001 0002 0011 11cf> Tj /F2 1 Tf <8140 41> Tj /F3 1 Tf (ABC\xc8) Tj ET",
               fonts={"F1": type0, "F2": cjk, "F3": differences})
    yield "fonts.pdf", fonts.bytes()


def truetype():
    """A TrueType program holding only a 'cmap': a format 4 subtable (3,1) and a format 12 one
    (3,10), mapping A-Z and a supplementary character."""
    segments = [(0x41, 0x5A, 1 - 0x41), (0xFFFF, 0xFFFF, 1)]
    count = len(segments)
    format4 = struct.pack(">HHHHHHH", 4, 16 + 8 * count, 0, 2 * count, 2, 0, 2 * count - 2)
    format4 += b"".join(struct.pack(">H", end) for _, end, _ in segments) + b"\0\0"
    format4 += b"".join(struct.pack(">H", start) for start, _, _ in segments)
    format4 += b"".join(struct.pack(">h", delta if delta < 0x8000 else delta - 0x10000) for _, _, delta in segments)
    format4 += b"\0\0" * count
    format12 = struct.pack(">HHIII", 12, 0, 16 + 24, 0, 2) + struct.pack(">III", 0x41, 0x5A, 1) + \
        struct.pack(">III", 0x1F600, 0x1F600, 27)
    table = struct.pack(">HH", 0, 2) + struct.pack(">HHI", 3, 1, 20) + struct.pack(">HHI", 3, 10, 20 + len(format4))
    table += format4 + format12
    header = struct.pack(">IHHHH", 0x00010000, 1, 16, 0, 0) + b"cmap" + struct.pack(">III", 0, 28, len(table))
    return header + table


def main():
    corpus = root / "fuzz" / "corpus"
    seeds = {
        "pdf_content_lexer": {f"{name}.txt": content for name, content in CONTENTS.items()},
        "pdf_cmap": {f"{name}.txt": cmap(body) for name, body in CMAPS.items()},
        "pdf_document": dict(documents()),
        "truetype_cmap": {"cmap_4_12.ttf": truetype()},
    }
    for folder, files in seeds.items():
        (corpus / folder).mkdir(parents=True, exist_ok=True)
        for name, data in files.items():
            (corpus / folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
