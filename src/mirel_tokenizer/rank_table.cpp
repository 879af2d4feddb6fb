/*
 * Embeds the rank table file named at build time into the module, as the bytes whose sections
 * RankTable reads.
 */
#include "mirel_tokenizer/rank_table.hpp"

#include "common/embedded_blob.hpp"

namespace orvane::mirel_tokenizer {
ORVANE_EMBED_BLOB(o200k_rank_table, ORVANE_RANK_TABLE_PATH)
}
