"""Writes small PDF files for the PDF text tests: objects numbered in order, a cross-reference
table with computed offsets, optional Flate compression of streams."""

import zlib


def stream(data, extra=b"", compress=False):
    """The body of a stream object."""
    if isinstance(data, str):
        data = data.encode("latin-1")
    if compress:
        data = zlib.compress(data)
        extra += b" /Filter /FlateDecode"
    return b"<< /Length %d%s >>\nstream\n%s\nendstream" % (len(data), extra, data)


class PdfWriter:
    def __init__(self):
        self.objects = [None, None]  # 1: catalog, 2: page tree, filled in by bytes()
        self.pages = []

    def add(self, body):
        """Adds an object and returns its number."""
        if isinstance(body, str):
            body = body.encode("latin-1")
        self.objects.append(body)
        return len(self.objects)

    def page(self, content, fonts=None, xobjects=None, resources=None, compress=False):
        """A page with one content stream (bytes/str) or several (list); an int stands for a
        stream object already added. `fonts` and `xobjects` map resource names to object numbers;
        `resources` replaces the whole dictionary."""
        contents = content if isinstance(content, list) else [content]
        refs = [c if isinstance(c, int) else self.add(stream(c, compress=compress)) for c in contents]
        if resources is None:
            resources = b"<< /Font << %s >> /XObject << %s >> >>" % (
                b" ".join(b"/%s %d 0 R" % (n.encode(), o) for n, o in (fonts or {}).items()),
                b" ".join(b"/%s %d 0 R" % (n.encode(), o) for n, o in (xobjects or {}).items()),
            )
        content_ref = b"%d 0 R" % refs[0] if len(refs) == 1 else b"[%s]" % b" ".join(b"%d 0 R" % r for r in refs)
        number = self.add(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources %s /Contents %s >>"
                          % (resources, content_ref))
        self.pages.append(number)
        return number

    def bytes(self, trailer_extra=b""):
        self.objects[0] = b"<< /Type /Catalog /Pages 2 0 R >>"
        self.objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (
            b" ".join(b"%d 0 R" % p for p in self.pages), len(self.pages))
        out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
        offsets = []
        for number, body in enumerate(self.objects, 1):
            offsets.append(len(out))
            out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(self.objects) + 1)
        for offset in offsets:
            out += b"%010d 00000 n \n" % offset
        out += b"trailer\n<< /Size %d /Root 1 0 R %s>>\nstartxref\n%d\n%%%%EOF\n" % (
            len(self.objects) + 1, trailer_extra, xref)
        return bytes(out)


def helvetica(writer, encoding=b"/WinAnsiEncoding", extra=b""):
    """A simple Type1 font object; `encoding` is the /Encoding value (None: none)."""
    enc = b" /Encoding %s" % encoding if encoding is not None else b""
    return writer.add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica%s%s >>" % (enc, extra))


def single_page(content, tmp_path, name="doc.pdf", **font_kwargs):
    """Writes a one-page document with font F1 (Helvetica) and returns its path."""
    writer = PdfWriter()
    font = helvetica(writer, **font_kwargs)
    writer.page(content, fonts={"F1": font})
    path = tmp_path / name
    path.write_bytes(writer.bytes())
    return str(path)
