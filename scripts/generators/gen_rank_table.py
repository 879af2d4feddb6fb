"""Build-time generator: turns the o200k_base rank table into the binary table the tokenizer
links in, after checking the file's SHA-256.

Layout (little-endian; every section starts on an 8-byte boundary):
  u32 rank_count, u32 short_slot_bits, u32 long_slot_count, u32 byte_count
  u32 offsets[rank_count + 1]   token bytes of rank r are bytes[offsets[r]:offsets[r + 1]]
  short_slots[1 << short_slot_bits] of {u64 packed bytes, u32 rank, u32 length}
                                tokens of at most 8 bytes, keyed by their bytes in place so a
                                lookup touches one cache line; rank 0xFFFFFFFF marks empty
  u32 long_slots[long_slot_count]   longer tokens, by rank; 0xFFFFFFFF marks empty
  u64 token_filter[(1 << FILTER_BITS) / 64]   Bloom filter of every token
                                (two bits each, from filter_bits()): most byte strings
                                that are no token are refused here without a cache miss
  u32 pair_ranks[65536]          rank of every two-byte token by its bytes (first byte high),
                                0xFFFFFFFF where the pair is no token: the most frequent lookup
  u32 byte_ranks[256]           rank of every single byte
  u8  bytes[byte_count]
Both tables use linear probing from the slots that short_slot()/long_slot() give.
"""
import base64
import hashlib
import struct
import sys

EXPECTED_SHA256 = "446a9538cb6c348e3516120d7c08b09f57c36495e2acfffe59a5bf8b0cfb1a2d"
MASK64 = (1 << 64) - 1
MULTIPLIER = 0x9E3779B97F4A7C15
EMPTY = 0xFFFFFFFF
SHORT_SLOT_BITS = 18
LONG_SLOT_COUNT = 1 << 17
FILTER_BITS = 21


def pack_short(data: bytes) -> int:
    return int.from_bytes(data.ljust(8, b"\0"), "little")


def short_slot(packed: int, length: int) -> int:
    """Must match RankTable::short_slot() in src/mirel_tokenizer/rank_table.hpp."""
    return (((packed + length) & MASK64) * MULTIPLIER & MASK64) >> (64 - SHORT_SLOT_BITS)


def long_hash(data: bytes) -> int:
    """Must match RankTable::long_hash() in src/mirel_tokenizer/rank_table.hpp."""
    h = (len(data) * MULTIPLIER) & MASK64
    for start in range(0, len(data), 8):
        chunk = pack_short(data[start:start + 8])
        h = ((((h << 5) | (h >> 59)) & MASK64) ^ chunk) * MULTIPLIER & MASK64
    return h


def long_slot(data: bytes) -> int:
    return (long_hash(data) >> 40) & (LONG_SLOT_COUNT - 1)


def filter_bits(h: int):
    """The two Bloom filter bits of a hash; must match RankTable::may_exist()."""
    return h >> (64 - FILTER_BITS), (h >> 20) & ((1 << FILTER_BITS) - 1)


def main(source: str, output: str) -> None:
    raw = open(source, "rb").read()
    digest = hashlib.sha256(raw).hexdigest()
    if digest != EXPECTED_SHA256:
        sys.exit(f"{source}: SHA-256 {digest} is not the published o200k_base table")
    tokens = {}
    for line in raw.splitlines():
        if line:
            encoded, rank = line.split()
            tokens[int(rank)] = base64.b64decode(encoded)
    rank_count = len(tokens)
    if sorted(tokens) != list(range(rank_count)):
        sys.exit(f"{source}: ranks are not 0..{rank_count - 1}")

    short_slots = [(0, EMPTY, 0)] * (1 << SHORT_SLOT_BITS)
    token_filter = [0] * ((1 << FILTER_BITS) // 64)
    pair_ranks = [EMPTY] * 65536
    byte_ranks = [EMPTY] * 256
    long_slots = [EMPTY] * LONG_SLOT_COUNT
    offsets = [0]
    blob = bytearray()
    for rank in range(rank_count):
        data = tokens[rank]
        blob += data
        offsets.append(len(blob))
        if len(data) == 1:
            byte_ranks[data[0]] = rank
        if len(data) == 2:
            pair_ranks[data[0] << 8 | data[1]] = rank
        if len(data) <= 8:
            packed = pack_short(data)
            slot = short_slot(packed, len(data))
            while short_slots[slot][1] != EMPTY:
                slot = (slot + 1) & ((1 << SHORT_SLOT_BITS) - 1)
            short_slots[slot] = (packed, rank, len(data))
            bits = filter_bits(((packed + len(data)) & MASK64) * MULTIPLIER & MASK64)
        else:
            bits = filter_bits(long_hash(data))
            slot = long_slot(data)
            while long_slots[slot] != EMPTY:
                slot = (slot + 1) & (LONG_SLOT_COUNT - 1)
            long_slots[slot] = rank
        for bit in bits:
            token_filter[bit >> 6] |= 1 << (bit & 63)

    with open(output, "wb") as out:
        out.write(struct.pack("<4I", rank_count, SHORT_SLOT_BITS, LONG_SLOT_COUNT, len(blob)))
        out.write(struct.pack(f"<{len(offsets)}I", *offsets))
        if len(offsets) % 2:
            out.write(b"\0" * 4)
        out.write(b"".join(struct.pack("<QII", *entry) for entry in short_slots))
        out.write(struct.pack(f"<{LONG_SLOT_COUNT}I", *long_slots))
        out.write(struct.pack(f"<{len(token_filter)}Q", *token_filter))
        out.write(struct.pack("<65536I", *pair_ranks))
        if EMPTY in byte_ranks:
            sys.exit(f"{source}: not every byte is a token")
        out.write(struct.pack("<256I", *byte_ranks))
        out.write(blob)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
