"""End-to-end demo of orvane's native core on real text from this machine."""

import os
import re
import tempfile

import orvane._native as N

LICENCE = "/usr/share/common-licenses/GPL-3"


def main():
    """The pipeline in order: tokens, a PDF read back and chunked, keywords, BM25 and hybrid
    search over the chunks' source, and a chat history cut to a model's budget."""
    text = open(LICENCE, encoding="utf-8").read()
    paragraphs = [p.strip() for p in text.split("\n\n") if p.strip()]
    print(f"orvane._native {N.__version__}")

    print("\n== tokens")
    count = N.count_mirel_tokens(text)
    ids = N.encode_mirel_tokens(text)
    print(f"{LICENCE}: {len(text)} characters, {count} o200k_base tokens")
    print(f"first ids: {ids[:12]}")
    assert N.decode_mirel_tokens(ids) == text
    print("head of 24 tokens:", repr(N.truncate_mirel_text(text, 24, False)))
    print("24 tokens, both sides:", repr(N.truncate_mirel_text(text, 24, True)))
    print("cut inside characters:", repr(N.truncate_mirel_text("你好世界，这是一个测试。😀", 5, True)))

    pdf_to_chunks(paragraphs)

    print("\n== document chunks")
    pages = [{"page_num": number + 1, "content": [{"text": p} for p in paragraphs[i:i + 6]]}
             for number, i in enumerate(range(0, len(paragraphs), 6))]
    chunks = N.split_doc_to_chunks(pages, LICENCE, "GNU General Public License v3", 256, "\n\n")
    print(f"{len(pages)} pages -> {len(chunks)} chunks of at most 256 tokens")
    print("chunk 3 begins:", repr(chunks[3]["content"][:120]), "| token", chunks[3]["token"])

    print("\n== keywords")
    example = "The U.S. economy grew 3.5% in 2023."
    print(f"{example!r}: tokens {N.tokenize_and_filter(example)}, keywords {N.split_text_into_keywords(example)}")
    chinese = "我们在北京天安门广场看到了自然语言处理和机器学习的研究成果。"
    print(f"{chinese!r}: {N.split_text_into_keywords(chinese)}")
    keywords = N.split_text_into_keywords(text)
    frequent = {}
    for keyword in keywords:
        frequent[keyword] = frequent.get(keyword, 0) + 1
    top = sorted(frequent.items(), key=lambda item: (-item[1], item[0]))[:10]
    print(f"{LICENCE}: {len(keywords)} keywords, {len(frequent)} distinct; most frequent: {top}")
    print("stems:", N.stem_words(["running", "ponies", "generously", "RUNNING"]),
          "cleaned:", [N.clean_en_token(t) for t in ("(hello)", "...U.S.", "“你好”", "50%)")])

    bm25_search(text)
    hybrid_search(text)

    print("\n== chat history cut to a budget")
    history = [{"role": "system", "text": "Answer questions about the licence."}]
    for i, paragraph in enumerate(paragraphs[:12]):
        history.append({"role": "user", "text": f"What does this part say? {paragraph[:300]}"})
        if i % 3 == 2:
            history.append({"role": "assistant", "text": "", "tool_calls": [{"id": f"c{i}", "function": {"name": "lookup"}}]})
            history.append({"role": "tool", "text": paragraph, "tool_call_id": f"c{i}"})
        history.append({"role": "assistant", "text": f"It says: {paragraph[:200]}"})
    total = sum(N.count_mirel_tokens(m["text"]) for m in history)
    for budget in (total, total // 2, 300):
        kept = N.truncate_messages(history, budget)
        used = sum(N.count_mirel_tokens(m["text"]) for m in kept if m["text"] != "omit")
        print(f"budget {budget:5}: {len(kept):2} of {len(history)} messages kept, {used} tokens")
    print("newest kept:", [(m["role"], m["text"][:40]) for m in kept[-3:]])


def write_pdf(path, pages):
    """A plain PDF with one page of Helvetica lines per entry of `pages` (lists of lines)."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]
    kids = []
    for lines in pages:
        content = b"\n".join(
            b"BT /F1 10 Tf 50 %d Td (%s) Tj ET" % (760 - 14 * row, line.encode("cp1252", "replace")
                                                  .replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)"))
            for row, line in enumerate(lines))
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                       b"/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % len(objects))
        kids.append(len(objects))
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    out, offsets = bytearray(b"%PDF-1.7\n"), []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (number, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % offset for offset in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as handle:
        handle.write(out)


def pdf_to_chunks(paragraphs):
    print("\n== PDF pages to chunks")
    # One text object per paragraph (each ends its line), six paragraphs a page.
    pages = [[" ".join(p.split())[:110] for p in paragraphs[i:i + 6]] for i in range(0, 36, 6)]
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "licence.pdf")
        write_pdf(path, pages)
        texts = N.parse_pdf_text(path)
    print(f"{len(texts)} pages read back; page 2 begins: {texts[1][1][:80]!r}")
    doc = [{"page_num": number, "content": [{"text": text}]} for number, text in texts]
    chunks = N.split_doc_to_chunks(doc, "licence.pdf", "Licence as PDF", 128, "\n")
    print(f"-> {len(chunks)} chunks of at most 128 tokens; chunk 2 begins: {chunks[1]['content'][:80]!r}")
    try:
        N.parse_pdf_text(os.path.join(tempfile.gettempdir(), "no-such-file.pdf"))
    except OSError as error:
        print("a missing file:", error)


def search_terms(text):
    if hasattr(N, "split_text_into_keywords"):
        return N.split_text_into_keywords(text)
    return re.findall(r"\w+", text.lower())


def bm25_search(text):
    print("\n== BM25 search")
    paragraphs = [p.strip() for p in text.split("\n\n") if p.strip()]
    index = N.RagIndex([search_terms(p) for p in paragraphs])
    print(f"indexed {len(index)} paragraphs")
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "index.json")
        index.save(path)
        print(f"saved {os.path.getsize(path)} bytes of JSON; loaded back")
        index = N.RagIndex.load(path)
    for query in ("source code distribution", "warranty liability damages"):
        scores = index.scores(search_terms(query))
        best = sorted(range(len(scores)), key=scores.__getitem__, reverse=True)[:2]
        print(f"query {query!r}:")
        for i in best:
            print(f"  {scores[i]:6.2f}  {' '.join(paragraphs[i].split())[:90]}...")


def hybrid_search(text):
    print("\n== hybrid search: BM25 + hashed keyword vectors")
    paragraphs = [" ".join(p.split()) for p in text.split("\n\n") if p.strip()]
    bm25 = N.RagIndex([N.split_text_into_keywords(p) for p in paragraphs])
    vectors = N.VectorIndex(384, "cos")
    vectors.add(list(range(len(paragraphs))), N.hash_embed(paragraphs))
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "paragraphs.usearch")
        vectors.save(path)
        print(f"{len(vectors)} paragraph vectors, saved as {os.path.getsize(path)} bytes; loaded back")
        vectors = N.VectorIndex.load(path, 384)
    for query in ("can I sell copies of the program", "patent licence from a contributor"):
        scores = bm25.scores(N.split_text_into_keywords(query))
        by_words = sorted(range(len(scores)), key=scores.__getitem__, reverse=True)[:10]
        by_vector = [key for key, _ in vectors.search(N.hash_embed([query])[0], 10)]
        # Reciprocal rank fusion: each list votes 1 / (60 + rank) for its paragraphs.
        fused = {}
        for ranking in (by_words, by_vector):
            for rank, i in enumerate(ranking):
                fused[i] = fused.get(i, 0.0) + 1.0 / (60 + rank)
        best = sorted(fused, key=fused.get, reverse=True)[:3]
        print(f"query {query!r}: BM25 top {by_words[:3]}, vector top {by_vector[:3]}, fused {best}")
        for i in best[:2]:
            print(f"  {paragraphs[i][:96]}...")


if __name__ == "__main__":
    main()
