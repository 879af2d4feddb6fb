"""A small tree of real documents for the collection tests: licence texts of this system as text
files and as multi-page PDFs, plus files that cannot be indexed."""

import os
import pathlib

from .pdf_builder import PdfWriter, helvetica

LICENCES = pathlib.Path("/usr/share/common-licenses")
TEXTS = ["GPL-2", "LGPL-2.1", "Apache-2.0", "MPL-2.0", "Artistic"]
PDF_SOURCES = ["GPL-3", "LGPL-3"]


def licence(name):
    return (LICENCES / name).read_text(encoding="utf-8")


def write_pdf(path, text, lines_per_page=45):
    """`text` as a PDF of Helvetica lines, `lines_per_page` to a page."""
    lines = [line for line in text.splitlines() if line.strip()]
    writer = PdfWriter()
    font = helvetica(writer)
    for start in range(0, len(lines), lines_per_page):
        rows = []
        for row, line in enumerate(lines[start:start + lines_per_page]):
            escaped = line.encode("cp1252", "replace").replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
            rows.append(b"BT /F1 9 Tf 40 %d Td (%s) Tj ET" % (760 - 16 * row, escaped))
        writer.page(b"\n".join(rows), fonts={"F1": font})
    path.write_bytes(writer.bytes())


def good_tree(root):
    """Five licences as text (two in a subfolder, one as Markdown) and two as PDFs."""
    (root / "texts" / "more").mkdir(parents=True)
    for number, name in enumerate(TEXTS):
        folder = root / "texts" / ("more" if number % 2 else "")
        suffix = ".md" if name == "MPL-2.0" else ".txt"
        (folder / f"{name}{suffix}").write_text(licence(name), encoding="utf-8")
    (root / "pdfs").mkdir()
    for name in PDF_SOURCES:
        write_pdf(root / "pdfs" / f"{name}.pdf", licence(name))
    return root


BAD_FILES = {
    "bad/not-a-pdf.pdf": "parse",
    "bad/damaged.pdf": "parse",
    "bad/latin1.txt": "read",
    "bad/empty.txt": "read",
    "bad/fifo": "walk",
    "bad/dangling": "walk",
}


def add_bad_files(root):
    """The files of BAD_FILES (path below root -> the stage where each fails)."""
    bad = root / "bad"
    bad.mkdir()
    (bad / "not-a-pdf.pdf").write_text("This is plain text with a PDF name.\n")
    whole = (root / "pdfs" / "GPL-3.pdf").read_bytes()
    (bad / "damaged.pdf").write_bytes(whole[:len(whole) // 3])
    (bad / "latin1.txt").write_bytes("Caf\xe9 cr\xe8me, d\xe9j\xe0 vu.\n".encode("latin-1"))
    (bad / "empty.txt").write_bytes(b"")
    os.mkfifo(bad / "fifo")
    os.symlink(bad / "nowhere.txt", bad / "dangling")
    return root
