"""Build-time generator: turns the o200k_base rank table into the binary table the tokenizer
links in, after checking the file's SHA-256, and writes the table's layout (section offsets,
sizes, hash constants, the CJK character states) as a C++ header that RankTable reads, so that
the layout has this one owner.

    gen_rank_table.py o200k_base.tiktoken TABLE LAYOUT_HEADER

Layout (little-endian; every section starts on an 8-byte boundary, at the offset the header
gives):
  u32 offsets[RANK_COUNT + 1]   token bytes of rank r are bytes[offsets[r]:offsets[r + 1]]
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
  u32 cjk_char_states[8 << 12]  how a three-byte character of a CJK run starts the merges
  u64 cjk_pair_filter[1 << 10]  which two neighbouring CJK characters a token may hold
                                (both: see cjk_tables())
  u64 token_info[RANK_COUNT]    per rank: the two tokens whose merge makes it (bits 0-17 and
                                18-35; a byte is its own two), its length (36-43) and the
                                longest token that is a proper prefix of it (44-61, 0x3FFFF:
                                none), for the longest-match merge (see token_info())
  u64 prefix_trie[1 << PREFIX_TRIE_BITS]   every prefix of a token as a node, at the slot
                                where its key {u32 (parent slot + 2) << 8 | last byte, the root
                                being slot -1} lands (trie_slot(), linear probing), with
                                the rank of the prefix when it is a token (0xFFFFFFFF if not)
                                in the high half; key 0 marks empty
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
# Section sizes (the header hands them to RankTable in rank_table.hpp).
RANK_COUNT = 199998
SHORT_SLOT_BITS = 18
LONG_SLOT_COUNT = 1 << 17
FILTER_BITS = 21
PREFIX_TRIE_BITS = 20
NO_TOKEN_18 = (1 << 18) - 1


def pack_short(data: bytes) -> int:
    return int.from_bytes(data.ljust(8, b"\0"), "little")


def short_slot(packed: int, length: int) -> int:
    """Must match RankTable::short_rank() in src/mirel_tokenizer/rank_table.hpp."""
    return (((packed + length) & MASK64) * MULTIPLIER & MASK64) >> (64 - SHORT_SLOT_BITS)


def long_hash(data: bytes) -> int:
    """Must match RankTable::long_rank() in src/mirel_tokenizer/rank_table.hpp."""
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


# Three-byte characters with these lead bytes (U+3000 to U+9FFF and U+F000 to U+FFFF: CJK
# ideographs, kana, CJK and full-width punctuation) form the runs whose characters may start the
# merges already merged. Other scripts of three-byte characters (Indic, Thai) have many tokens
# that join a part of a character with its neighbour, so they are left out.
CJK_LEADS = [0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEF]  # is_cjk_lead() in cjk_runs.hpp

# A character state: its rank or a kind of split in the low bits, and four flags that say
# whether a token joins part of it with a neighbour (see cjk_tables()).
STATE_BYTES = 0             # starts as three bytes
STATE_WHOLE = 1 << 20       # starts as one token; the rank is in the low 20 bits
STATE_SPLIT_1 = 2 << 20     # starts as its first byte and the token of the other two
STATE_SPLIT_2 = 3 << 20     # starts as the token of its first two bytes and its last byte
RIGHT_RISKY = 1 << 24       # its last one or two bytes begin a token that goes on into the next character
LEFT_TARGET = 1 << 25       # it starts as the second character of such a token
LEFT_RISKY = 1 << 26        # its first one or two bytes end a token that begins in the previous character
RIGHT_TARGET = 1 << 27      # it ends as the character before the end of such a token


def is_cjk_lead(byte: int) -> bool:
    return byte in CJK_LEADS


def is_continuation(byte: int) -> bool:
    return 0x80 <= byte <= 0xBF


def start_state(char: bytes, ranks: dict, first_holder: dict) -> int:
    """The parts a character starts as, when its own merges may come first."""
    pairs = [(ranks[part], split) for part, split in ((char[:2], 2), (char[1:], 1)) if part in ranks]
    if not pairs:
        return STATE_BYTES
    first_merge, split = min(pairs)
    whole = ranks.get(char)
    if whole is None:
        return STATE_SPLIT_2 if split == 2 else STATE_SPLIT_1
    if whole < first_merge or first_holder.get(char, 1 << 30) < whole:
        return STATE_BYTES
    return STATE_WHOLE | whole


PAIR_FILTER_BITS = 16
CHAR_HASH = 0x9E3779B1  # of the pair filter and the prefix trie (32-bit)
PAIR_FILTER_MIX = 0x85EBCA77


def cjk_char_index(char: bytes) -> int:
    """Index of a CJK character in cjk_char_states; must match RankTable::cjk_char_index()."""
    return CJK_LEADS.index(char[0]) << 12 | (char[1] & 63) << 6 | (char[2] & 63)


def cjk_pair_bit(left: bytes, right: bytes) -> int:
    """Bit of two neighbouring characters in cjk_pair_filter; must match RankTable::may_hold_pair()."""
    mixed = ((cjk_char_index(left) * CHAR_HASH) ^ cjk_char_index(right)) * PAIR_FILTER_MIX & 0xFFFFFFFF
    return mixed >> (32 - PAIR_FILTER_BITS)


def byte_pair_merge(data: bytes, ranks: dict) -> list:
    """The parts that byte-pair merging leaves of `data` (the lowest rank first, leftmost on ties)."""
    parts = [bytes([byte]) for byte in data]
    while True:
        pairs = [(ranks[parts[i] + parts[i + 1]], i) for i in range(len(parts) - 1) if parts[i] + parts[i + 1] in ranks]
        if not pairs:
            return parts
        _, i = min(pairs)
        parts[i:i + 2] = [parts[i] + parts[i + 1]]


def is_cjk_run_part(data: bytes, offset: int) -> bool:
    """Whether `data` can be bytes of a run of CJK characters, its first byte being byte
    `offset` of a character."""
    return all(is_cjk_lead(byte) if (offset + i) % 3 == 0 else is_continuation(byte) for i, byte in enumerate(data))


def check_cjk_tokens_reachable(ranks: dict) -> None:
    """The tokenizer takes a segment of a CJK run (after one ASCII byte or not) that is a token
    for that token: the merges of every such token made of whole characters must reach it."""
    for token in ranks:
        characters = token[1:] if token[0] < 0x80 else token
        if characters and len(characters) % 3 == 0 and is_cjk_run_part(characters, 0):
            if byte_pair_merge(token, ranks) != [token]:
                sys.exit(f"token {token!r} is not reached by its own merges")


def cjk_tables(ranks: dict):
    """How each character xyz of a run of CJK characters starts the byte-pair merges, and a
    filter of the pairs of neighbouring characters that some token holds whole.

    The merges inside a character may be done before any other (the tokenizer starts from
    the character's own merge result) when no token can join a part of it with a neighbour
    and every token that holds it whole ranks after it: then no merge across it can come
    before its own merges end, so the order of merges, and the result, stay the same. The
    first condition depends on the neighbours; a token that crosses a boundary between
    characters with a part of one sets a flag on each side, and the tokenizer merges neither
    character ahead where two flags of such tokens meet. A character that fails the second
    condition, or whose bytes form no two-byte token, starts as bytes.

    Where the filter has no bit for two neighbours and no flags meet between them, no token
    crosses their boundary, so no merge does: the run's two sides merge on their own.

    A run may follow one ASCII byte in its piece: tokens that begin with such a byte count for
    the boundaries after the run's first character, which the tokenizer leaves to merge with
    the byte."""
    start_partial, start_next, end_partial, end_prev = set(), set(), set(), set()
    pair_filter = [0] * ((1 << PAIR_FILTER_BITS) // 64)
    first_holder = {}  # three bytes -> lowest rank of a longer token that contains them
    for token, rank in ranks.items():
        for start in range(len(token) - 2):
            if len(token) > 3 and rank < first_holder.get(token[start:start + 3], 1 << 30):
                first_holder[token[start:start + 3]] = rank
        # (bytes that may lie in a run, offset of their first byte in its character)
        placements = [(token, offset) for offset in range(3) if is_cjk_run_part(token, offset)]
        if token[0] < 0x80 and is_cjk_run_part(token[1:], 0):
            placements.append((token[1:], 0))
        for part, offset in placements:
            if (offset + len(part) + 2) // 3 < 2:
                continue  # inside one character
            whole = range((3 - offset) % 3, len(part) - 5, 3)  # starts of whole neighbours
            for start in whole:
                bit = cjk_pair_bit(part[start:start + 3], part[start + 3:start + 6])
                pair_filter[bit >> 6] |= 1 << (bit & 63)
            if offset:
                start_partial.add(part[:3 - offset])
                start_next.add(part[3 - offset:6 - offset])
            tail = (offset + len(part)) % 3
            if tail:
                end_partial.add(part[-tail:])
                end_prev.add(part[max(0, len(part) - tail - 3):len(part) - tail])

    states = [STATE_BYTES] * (len(CJK_LEADS) << 12)
    for lead in CJK_LEADS:
        for second in range(0x80, 0xC0):
            for third in range(0x80, 0xC0):
                char = bytes([lead, second, third])
                state = start_state(char, ranks, first_holder)
                if char[2:] in start_partial or char[1:] in start_partial:
                    state |= RIGHT_RISKY
                if any(char[:length] in start_next for length in (1, 2, 3)):
                    state |= LEFT_TARGET
                if char[:1] in end_partial or char[:2] in end_partial:
                    state |= LEFT_RISKY
                if any(char[-length:] in end_prev for length in (1, 2, 3)):
                    state |= RIGHT_TARGET
                states[cjk_char_index(char)] = state
    return states, pair_filter


def token_info(ranks: dict, tokens: dict) -> list:
    """Per rank, the split and length of token_info. The split is the last merge of the
    token's own byte-pair merging, which must give the token itself: the longest-match merge
    only uses tokens that merging reaches."""
    info = []
    for rank in range(RANK_COUNT):
        data = tokens[rank]
        if len(data) == 1:
            left = right = rank
        else:
            parts = [bytes([byte]) for byte in data]
            while len(parts) > 2:
                _, i = min((ranks[parts[i] + parts[i + 1]], i) for i in range(len(parts) - 1)
                           if parts[i] + parts[i + 1] in ranks)
                parts[i:i + 2] = [parts[i] + parts[i + 1]]
            if ranks.get(parts[0]) is None or ranks.get(parts[1]) is None or parts[0] + parts[1] != data:
                sys.exit(f"token {data!r} is not reached by its own merges")
            left, right = ranks[parts[0]], ranks[parts[1]]
            if max(left, right) >= rank:
                sys.exit(f"token {data!r} is merged from a later token")
        shorter = next((ranks[data[:length]] for length in range(len(data) - 1, 0, -1) if data[:length] in ranks),
                       NO_TOKEN_18)
        info.append(left | right << 18 | len(data) << 36 | shorter << 44)
    return info


def trie_slot(key: int) -> int:
    """Must match RankTable::longest_token_at() in src/mirel_tokenizer/rank_table.hpp."""
    return ((key * CHAR_HASH) & 0xFFFFFFFF) >> (32 - PREFIX_TRIE_BITS)


def prefix_trie(ranks: dict) -> list:
    """The slots of prefix_trie: every prefix of a token, parents before children."""
    prefixes = sorted({token[:length] for token in ranks for length in range(1, len(token) + 1)}, key=len)
    slots = [0] * (1 << PREFIX_TRIE_BITS)
    slot_of = {b"": -1}
    for prefix in prefixes:
        key = (slot_of[prefix[:-1]] + 2) << 8 | prefix[-1]
        slot = trie_slot(key)
        while slots[slot]:
            slot = (slot + 1) & ((1 << PREFIX_TRIE_BITS) - 1)
        slot_of[prefix] = slot
        slots[slot] = key | ranks.get(prefix, EMPTY) << 32
    return slots


def main(source: str, output: str, layout_header: str) -> None:
    raw = open(source, "rb").read()
    digest = hashlib.sha256(raw).hexdigest()
    if digest != EXPECTED_SHA256:
        sys.exit(f"{source}: SHA-256 {digest} is not the published o200k_base table")
    tokens = {}
    for line in raw.splitlines():
        if line:
            encoded, rank = line.split()
            tokens[int(rank)] = base64.b64decode(encoded)
    if sorted(tokens) != list(range(RANK_COUNT)):
        sys.exit(f"{source}: ranks are not 0..{RANK_COUNT - 1}")

    short_slots = [(0, EMPTY, 0)] * (1 << SHORT_SLOT_BITS)
    token_filter = [0] * ((1 << FILTER_BITS) // 64)
    pair_ranks = [EMPTY] * 65536
    byte_ranks = [EMPTY] * 256
    long_slots = [EMPTY] * LONG_SLOT_COUNT
    offsets = [0]
    blob = bytearray()
    for rank in range(RANK_COUNT):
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

    if EMPTY in byte_ranks:
        sys.exit(f"{source}: not every byte is a token")
    ranks = {data: rank for rank, data in tokens.items()}
    check_cjk_tokens_reachable(ranks)
    states, pair_filter = cjk_tables(ranks)
    sections = [
        ("offsets", struct.pack(f"<{len(offsets)}I", *offsets)),
        ("short_slots", b"".join(struct.pack("<QII", *entry) for entry in short_slots)),
        ("long_slots", struct.pack(f"<{LONG_SLOT_COUNT}I", *long_slots)),
        ("token_filter", struct.pack(f"<{len(token_filter)}Q", *token_filter)),
        ("pair_ranks", struct.pack("<65536I", *pair_ranks)),
        ("byte_ranks", struct.pack("<256I", *byte_ranks)),
        ("cjk_char_states", struct.pack(f"<{len(states)}I", *states)),
        ("cjk_pair_filter", struct.pack(f"<{len(pair_filter)}Q", *pair_filter)),
        ("token_infos", struct.pack(f"<{RANK_COUNT}Q", *token_info(ranks, tokens))),
        ("prefix_trie", struct.pack(f"<{1 << PREFIX_TRIE_BITS}Q", *prefix_trie(ranks))),
        ("bytes", bytes(blob)),
    ]
    section_offsets = {}
    with open(output, "wb") as out:
        for name, data in sections:
            out.write(b"\0" * (-out.tell() % 8))
            section_offsets[name] = out.tell()
            out.write(data)
    with open(layout_header, "w") as out:
        out.write(layout_header_text(section_offsets))


def layout_header_text(section_offsets: dict) -> str:
    """The C++ header of the table's layout: what RankTable must agree on with this file."""
    def camel(name: str) -> str:
        return "".join(word.capitalize() for word in name.split("_"))

    lines = [
        "// Generated by scripts/generators/gen_rank_table.py: the layout of the o200k_base rank",
        "// table it writes. Do not edit.",
        "#pragma once",
        "",
        "#include <cstddef>",
        "#include <cstdint>",
        "",
        "namespace orvane::mirel_tokenizer::rank_table_layout {",
        "",
        f"inline constexpr std::uint32_t kRankCount = {RANK_COUNT};",
        f"inline constexpr unsigned kShortSlotBits = {SHORT_SLOT_BITS};",
        f"inline constexpr std::uint32_t kLongSlotCount = {LONG_SLOT_COUNT};",
        f"inline constexpr unsigned kFilterBits = {FILTER_BITS};",
        f"inline constexpr unsigned kPairFilterBits = {PAIR_FILTER_BITS};",
        f"inline constexpr unsigned kPrefixTrieBits = {PREFIX_TRIE_BITS};",
        f"inline constexpr std::uint32_t kNoShorter = {NO_TOKEN_18:#x};",
        "// Hash multipliers: of the byte strings (64-bit), and of the CJK pair filter and the prefix",
        "// trie (32-bit).",
        f"inline constexpr std::uint64_t kMultiplier = {MULTIPLIER:#x}ull;",
        f"inline constexpr std::uint32_t kCharHash = {CHAR_HASH:#x}u;",
        f"inline constexpr std::uint32_t kPairFilterMix = {PAIR_FILTER_MIX:#x}u;",
        "// A CJK character's state (see cjk_tables()): its kind, its rank when whole, four flags.",
        f"inline constexpr std::uint32_t kCharRankMask = {STATE_WHOLE - 1:#x};",
        f"inline constexpr std::uint32_t kCharKindMask = {STATE_SPLIT_2:#x};",
        f"inline constexpr std::uint32_t kCharBytes = {STATE_BYTES:#x}, kCharWhole = {STATE_WHOLE:#x}, "
        f"kCharSplit1 = {STATE_SPLIT_1:#x}, kCharSplit2 = {STATE_SPLIT_2:#x};",
        f"inline constexpr std::uint32_t kRightRisky = {RIGHT_RISKY:#x}, kLeftTarget = {LEFT_TARGET:#x}, "
        f"kLeftRisky = {LEFT_RISKY:#x}, kRightTarget = {RIGHT_TARGET:#x};",
        "// Byte offsets of the sections.",
    ]
    lines += [f"inline constexpr std::size_t k{camel(name)}At = {offset};" for name, offset in section_offsets.items()]
    lines += ["", "}  // namespace orvane::mirel_tokenizer::rank_table_layout", ""]
    return "\n".join(lines)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3])
