/*
 * Embeds the generated property table that properties() reads from.
 */
#include "common/unicode_properties.hpp"

#include "common/embedded_blob.hpp"

namespace orvane::unicode {
ORVANE_EMBED_BLOB(unicode_property_table, ORVANE_UNICODE_TABLE_PATH)
}
