"""Fuzz pass for parse_pdf_text: mutated PDFs (bit flips, token splices, cuts, repeated and
deleted chunks) of documents written here and of small real documents. Every case must return
pages or raise OSError/RuntimeError; a crash or a hang ends the process, which the caller sees.

    PYTHONPATH=tests python3 -m support.pdf_fuzz --cases 5000 [--seed 1]      (from the repository's root)
"""

import argparse
import os
import random
import tempfile
import time

from orvane import _native as N

from . import pdf_corpus
from .pdf_builder import PdfWriter, helvetica, stream

TOKENS = [b"(", b")", b"<", b">", b"<<", b">>", b"[", b"]", b"/", b"\\", b"%", b" R ", b"0 0 R", b"obj",
          b"endobj", b"stream\n", b"endstream", b"xref", b"trailer", b"startxref", b"BT", b"ET", b"Tf", b"Tj",
          b"TJ", b"Do", b"BI", b"ID", b"EI", b"-999999", b"99999999999", b"3.5", b"beginbfrange",
          b"endbfrange", b"begincodespacerange", b"<FFFFFFFF>", b"<00>", b"\x00", b"\xff"]


def seeds():
    """Uncompressed documents that reach fonts, CMaps, forms and inline images, plus the
    smallest real documents of the corpus."""
    writer = PdfWriter()
    simple = helvetica(writer, encoding=b"<< /BaseEncoding /WinAnsiEncoding /Differences [65 /B /uni0043 /f_f] >>")
    to_unicode = writer.add(stream(b"1 begincodespacerange <0000> <FFFF> endcodespacerange 2 beginbfchar "
                                   b"<0001> <0041> <0002> <D83DDE00> endbfchar 1 beginbfrange <0010> <0020> "
                                   b"<0061> endbfrange 1 beginbfrange <0030> <0031> [<0062> <0063>] endbfrange"))
    descendant = writer.add(b"<< /Type /Font /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) "
                            b"/Ordering (GB1) /Supplement 5 >> >>")
    composite = writer.add(b"<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [%d 0 R] "
                           b"/ToUnicode %d 0 R >>" % (descendant, to_unicode))
    inner = writer.add(stream(b"BT /F1 1 Tf (form) Tj ET", b" /Type /XObject /Subtype /Form /BBox [0 0 1 1]"))
    outer = writer.add(stream(b"/In Do BT /F2 1 Tf <0001 0002 0011 0030 11cf> Tj ET",
                              b" /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /In %d 0 R >> >>"
                              % inner))
    fonts = {"F1": simple, "F2": composite}
    writer.page(b"BT /F1 12 Tf [(AB) -250 (C\\101) -99.5 <4142>] TJ (x) ' ET /Fm Do "
                b"BI /W 2 /H 1 /BPC 8 /CS /G ID \x00\xff EI", fonts=fonts, xobjects={"Fm": outer})
    writer.page([b"BT /F2 1 Tf <00010002> Tj", b"ET"], fonts=fonts)
    documents = [writer.bytes()]
    truetype = truetype_seed()
    if truetype:
        documents.append(truetype)
    real = sorted(pdf_corpus.documents("latin") + pdf_corpus.documents("chinese"), key=os.path.getsize)
    for path in real[:6]:
        with open(path, "rb") as handle:
            documents.append(handle.read())
    return documents


def truetype_seed():
    """A subset TrueType font without ToUnicode, streams uncompressed (None without PyMuPDF or
    DejaVu Sans)."""
    font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    try:
        import pymupdf
    except ImportError:
        return None
    if not os.path.exists(font):
        return None
    document = pymupdf.open()
    document.new_page().insert_text((72, 72), "Ünïcödé ﬁ Ωμ 42", fontfile=font, fontname="dj")
    document.subset_fonts()
    for xref in range(1, document.xref_length()):
        if document.xref_get_key(xref, "Subtype")[1] == "/Type0":
            document.xref_set_key(xref, "ToUnicode", "null")
    return document.tobytes(expand=255)


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 6)):
        choice = rng.random()
        at = rng.randrange(len(data) + 1)
        if choice < 0.3 and data:
            data[min(at, len(data) - 1)] ^= 1 << rng.randrange(8)
        elif choice < 0.55:
            data[at:at] = rng.choice(TOKENS)
        elif choice < 0.7:
            del data[at:at + rng.randint(1, 64)]
        elif choice < 0.85:
            chunk = data[at:at + rng.randint(1, 256)]
            data[at:at] = chunk * rng.randint(1, 8)
        elif choice < 0.95:
            data[at:at + 4] = str(rng.choice([0, 1, 2, 7, 255, 65535, 2 ** 31, 10 ** 12])).encode()
        else:
            del data[at:]
    return bytes(data)


def run(cases, seed):
    rng = random.Random(seed)
    documents = seeds()
    outcomes = {"pages": 0, "OSError": 0, "RuntimeError": 0}
    slowest = 0.0
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "case.pdf")
        for _ in range(cases):
            with open(path, "wb") as handle:
                handle.write(mutate(rng.choice(documents), rng))
            start = time.perf_counter()
            try:
                pages = N.parse_pdf_text(path)
                assert all(isinstance(n, int) and isinstance(t, str) for n, t in pages)
                outcomes["pages"] += 1
            except (OSError, RuntimeError) as error:
                outcomes[type(error).__name__] += 1
            slowest = max(slowest, time.perf_counter() - start)
    return outcomes, slowest


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    outcomes, slowest = run(args.cases, args.seed)
    print(f"{args.cases} cases: {outcomes}, slowest {slowest:.2f} s")


if __name__ == "__main__":
    main()
