"""End-to-end demo of orvane's native core on real text from this machine."""

import orvane._native as N

LICENCE = "/usr/share/common-licenses/GPL-3"


def main():
    text = open(LICENCE, encoding="utf-8").read()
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


if __name__ == "__main__":
    main()
