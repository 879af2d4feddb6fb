"""Build-time generator: turns the o200k_base rank table into the binary table the tokenizer
links in, after checking the file's SHA-256.

Layout (little-endian):
  u32 rank_count, u32 slot_count, u32 byte_count, u32 reserved
  u32 offsets[rank_count + 1]      token bytes of rank r are bytes[offsets[r]:offsets[r + 1]]
  u32 slots[slot_count]            open addressing by token_hash, linear probing; 0xFFFFFFFF empty
  u8  bytes[byte_count]
"""
import base64
import hashlib
import struct
import sys

EXPECTED_SHA256 = "446a9538cb6c348e3516120d7c08b09f57c36495e2acfffe59a5bf8b0cfb1a2d"
MASK64 = (1 << 64) - 1
MULTIPLIER = 0x9E3779B97F4A7C15
EMPTY = 0xFFFFFFFF


def token_hash(data: bytes) -> int:
    """Must match token_hash() in src/mirel_tokenizer/rank_table.hpp."""
    h = (len(data) * MULTIPLIER) & MASK64
    for start in range(0, len(data), 8):
        chunk = int.from_bytes(data[start:start + 8].ljust(8, b"\0"), "little")
        h = ((((h << 5) | (h >> 59)) & MASK64) ^ chunk) * MULTIPLIER & MASK64
    return h ^ (h >> 32)


def main(source: str, output: str) -> None:
    raw = open(source, "rb").read()
    digest = hashlib.sha256(raw).hexdigest()
    if digest != EXPECTED_SHA256:
        sys.exit(f"{source}: SHA-256 {digest} is not the published o200k_base table")
    tokens = {}
    for line in raw.splitlines():
        if not line:
            continue
        encoded, rank = line.split()
        tokens[int(rank)] = base64.b64decode(encoded)
    rank_count = len(tokens)
    if sorted(tokens) != list(range(rank_count)):
        sys.exit(f"{source}: ranks are not 0..{rank_count - 1}")

    slot_count = 1 << 19
    slots = [EMPTY] * slot_count
    offsets = [0]
    blob = bytearray()
    for rank in range(rank_count):
        data = tokens[rank]
        blob += data
        offsets.append(len(blob))
        slot = token_hash(data) & (slot_count - 1)
        while slots[slot] != EMPTY:
            slot = (slot + 1) & (slot_count - 1)
        slots[slot] = rank

    with open(output, "wb") as out:
        out.write(struct.pack("<4I", rank_count, slot_count, len(blob), 0))
        out.write(struct.pack(f"<{len(offsets)}I", *offsets))
        out.write(struct.pack(f"<{slot_count}I", *slots))
        out.write(blob)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
