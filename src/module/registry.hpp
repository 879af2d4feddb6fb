// What each bind_<feature>.cpp offers to the module's registration (module.cpp).
#pragma once

#include "module/python.hpp"

namespace orvane::binding {

// The RagIndex class, built on first use and kept for the process (nullptr with the
// exception set when it cannot be built).
PyObject* rag_index_class();
// The VectorIndex class, likewise.
PyObject* vector_index_class();

// PDF text extraction.
extern PyMethodDef parse_pdf_text_def;

// Keyword analysis.
extern PyMethodDef string_tokenizer_def;
extern PyMethodDef split_text_into_keywords_def;
extern PyMethodDef tokenize_and_filter_def;
extern PyMethodDef clean_en_token_def;
extern PyMethodDef stem_words_def;
// A new list of the 226 stop-word table entries, for WORDS_TO_IGNORE.
PyObject* words_to_ignore_list();

// Token counter.
extern PyMethodDef init_mirel_tokenizer_def;
extern PyMethodDef count_mirel_tokens_def;
extern PyMethodDef encode_mirel_tokens_def;
extern PyMethodDef decode_mirel_tokens_def;
extern PyMethodDef truncate_mirel_text_def;
extern PyMethodDef batch_count_mirel_tokens_def;

// Hash embedding.
extern PyMethodDef hash_embed_def;

// Document chunker.
extern PyMethodDef split_doc_to_chunks_def;

// Chat message truncation.
extern PyMethodDef truncate_messages_def;

}  // namespace orvane::binding
