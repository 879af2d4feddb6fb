"""Reference keyword pipeline written as a Python user would, for differential tests and the
benchmark: the `regex` module with the pattern dialect's \\w spelt out as
[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}], Snowball 2.2.0's English stemmer
(snowballstemmer==2.2.0, pure Python, or PyStemmer 2.2.0 for speed), and jieba 0.42.1's
accurate mode without HMM. The constants are spelt out here as documented, not read
from the module."""

import warnings
from functools import lru_cache

import regex

W = r"\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}"
ENGLISH_TOKEN_REGEX = regex.compile(
    rf"""(?x)
    (?:[A-Za-z]\.)+
    | \d+(?:\.\d+)?%?
    | [{W}]+(?:[-'][{W}]+)*
    | (?:[{W}\-']@)+[{W}]+
    """
)
# "$" of the dialect matches only at the very end: \Z here.
SPECIAL_CASE_REGEX = regex.compile(
    rf"\A(?:[A-Za-z]\.)+|[{W}]+[@][{W}]+\.[{W}]+|\d+%\Z|\A(?:[\u4e00-\u9fff]+)\Z")
CHINESE_REGEX = regex.compile("[\u4e00-\u9fff]")

PUNCTUATION = (
    "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"
    "\u3002\uff1f\uff01\uff0c\u3001\uff1b\uff1a\u201c\u201d\u2018\u2019\uff08\uff09\u300a\u300b"
    "\u3010\u3011\u2026\u2026\u2014\u300e\u300f\u300c\u300d_"
)
PUNCTUATION_SET = frozenset(PUNCTUATION)

WORDS_TO_IGNORE = [
    'i', 'me', 'my', 'myself', 'we', 'our', 'ours', 'ourselves', 'you', "you're", "you've",
    "you'll", "you'd", 'your', 'yours', 'yourself', 'yourselves', 'he', 'him', 'his',
    'himself', 'she', "she's", 'her', 'hers', 'herself', 'it', "it's", 'its', 'itself', 'they',
    'them', 'their', 'theirs', 'themselves', 'what', 'which', 'who', 'whom', 'this', 'that',
    "that'll", 'these', 'those', 'am', 'is', 'are', 'was', 'were', 'be', 'been', 'being',
    'have', 'has', 'had', 'having', 'do', 'does', 'did', 'doing', 'a', 'an', 'the', 'and',
    'but', 'if', 'or', 'because', 'as', 'until', 'while', 'of', 'at', 'by', 'for', 'with',
    'about', 'against', 'between', 'into', 'through', 'during', 'before', 'after', 'above',
    'below', 'to', 'from', 'up', 'down', 'in', 'out', 'on', 'off', 'over', 'under', 'again',
    'further', 'then', 'once', 'here', 'there', 'when', 'where', 'why', 'how', 'all', 'any',
    'both', 'each', 'few', 'more', 'most', 'other', 'some', 'such', 'no', 'nor', 'not', 'only',
    'own', 'same', 'so', 'than', 'too', 'very', 's', 't', 'can', 'will', 'just', 'don',
    "don't", 'should', "should've", 'now', 'd', 'll', 'm', 'o', 're', 've', 'y', 'ain', 'aren',
    "aren't", 'couldn', "couldn't", 'didn', "didn't", 'doesn', "doesn't", 'hadn', "hadn't",
    'hasn', "hasn't", 'haven', "haven't", 'isn', "isn't", 'ma', 'mightn', "mightn't", 'mustn',
    "mustn't", 'needn', "needn't", 'shan', "shan't", 'shouldn', "shouldn't", 'wasn', "wasn't",
    'weren', "weren't", 'won', "won't", 'wouldn', "wouldn't",
] + [
    '', '\\t', '\\n', '\\\\', '\n', '\t', '\\', ' ', ',', ';', '/', '.', '-', '_', '(', ')',
    '[', ']', '{', '}', '?', '!', "'", '"', ':',
] + [
    'explained', 'describe', 'explain', 'summarize', 'summary', 'document', 'article', 'paper',
    'manuscript', 'draft', 'thesis', 'pdf', 'this', 'that', 'me', 'help me', 'that', 'down',
    'translate', 'tell', 'introduce', 'PDF',
]
STOP_WORDS = frozenset(WORDS_TO_IGNORE)

WHITE_SPACE = ("\t\n\x0b\x0c\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) +
               "\u2028\u2029\u202f\u205f\u3000")


@lru_cache(maxsize=None)
def jieba():
    with warnings.catch_warnings():  # jieba 0.42.1 may import the deprecated pkg_resources
        warnings.simplefilter("ignore")
        import logging

        import jieba as module

        module.setLogLevel(logging.WARNING)
        module.initialize()
    return module


def segment(text):
    return jieba().lcut(text, HMM=False)


@lru_cache(maxsize=None)
def snowball():
    from snowballstemmer.english_stemmer import EnglishStemmer  # the pure-Python 2.2.0 stemmer

    return EnglishStemmer()


def stem(word):
    return snowball().stemWord(word)


def clean_en_token(token):
    if SPECIAL_CASE_REGEX.search(token):
        return token
    return token.strip(PUNCTUATION)


def is_all_punctuation(text):
    return all(c in PUNCTUATION_SET for c in text)


def tokenize_and_filter(text):
    out = []
    for match in ENGLISH_TOKEN_REGEX.findall(text):
        token = clean_en_token(match).lower()
        if token in STOP_WORDS or is_all_punctuation(token):
            continue
        out.append(token)
    return out


def string_tokenizer(text, stem_words=None):
    text = text.lower().strip(WHITE_SPACE)
    if CHINESE_REGEX.search(text):
        tokens = [p for p in segment(text) if not is_all_punctuation(p)]
    else:
        tokens = tokenize_and_filter(text)
    tokens = [t for t in tokens if t not in STOP_WORDS]
    if stem_words is None:
        return [stem(t) for t in tokens]
    return stem_words(tokens)


def split_text_into_keywords(text, stem_words=None):
    return [t for t in string_tokenizer(text, stem_words) if t not in STOP_WORDS]
