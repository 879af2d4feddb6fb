"""truncate_messages on realistic 500- and 2,000-message histories built from real text, at
several budgets, against the floor any Python implementation pays: counting every message
text with tiktoken.

    PYTHONPATH=tests python benchmarks/bench_message_truncation.py
"""

import json
import random

from common import best_time, print_table

import orvane._native as N
from support import corpus
from support.reference_tokenizer import o200k


def history(size, seed=7):
    """Mixed roles and lengths; tool calls and tool outputs carry JSON."""
    rng = random.Random(seed)
    sentences = [s.strip() for s in (corpus.english() + corpus.chinese()[:200_000]).split("\n") if s.strip()]
    code_lines = corpus.code().splitlines()

    def text(lo, hi):
        return " ".join(rng.choice(sentences) for _ in range(rng.randint(lo, hi)))

    messages = [{"role": "system", "text": text(3, 6)}]
    while len(messages) < size:
        messages.append({"role": "user", "text": text(1, 5)})
        if rng.random() < 0.4:
            call_id = f"call_{len(messages)}"
            arguments = {"query": text(1, 1), "limit": rng.randint(1, 20)}
            messages.append({"role": "assistant", "text": "", "tool_calls": [
                {"id": call_id, "type": "function", "function": {"name": "search", "arguments": json.dumps(arguments)}}]})
            output = "\n".join(rng.choice(code_lines) for _ in range(rng.randint(5, 60)))
            messages.append({"role": "tool", "text": output, "tool_call_id": call_id,
                             "content": json.dumps({"result": output[:200]})})
        messages.append({"role": "assistant", "text": text(1, 8), "reasoning_content": text(0, 2)})
    return messages[:size]


def main():
    reference = o200k()
    rows = []
    for size in (500, 2000):
        messages = history(size)
        total = sum(N.count_mirel_tokens(m["text"]) for m in messages)
        floor = best_time(lambda: [len(reference.encode(m["text"], allowed_special="all")) for m in messages])
        for share in (1.0, 0.5, 0.1, 0.01):
            budget = int(total * share)
            ours = best_time(lambda: N.truncate_messages(messages, budget))
            rows.append([size, f"{total:,}", f"{share:.0%}", f"{len(N.truncate_messages(messages, budget))}",
                         f"{floor / ours:.1f}x"])
    print_table("truncate_messages vs counting every message text with tiktoken (the floor of any "
                "Python implementation)", ["messages", "tokens", "budget", "kept", "speed-up"], rows)


if __name__ == "__main__":
    main()
