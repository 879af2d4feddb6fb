"""The `orvane` command: a thin shell over the Python API. Results go to stdout, progress and
diagnostics to stderr. Exit codes: 0 done, 1 failed, 2 usage, 3 done with file errors."""

from __future__ import annotations

import argparse
import json
import os
import sys
from collections.abc import Sequence

from orvane.cli.progress import progress_display, summary_line

DONE, FAILED, USAGE, FILE_ERRORS = 0, 1, 2, 3


def main(argv: Sequence[str] | None = None) -> int:
    parser = _parser()
    arguments = parser.parse_args(argv)
    try:
        code: int = arguments.run(arguments)
        return code
    except KeyboardInterrupt:
        print("orvane: interrupted; run the same command again to continue", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader went away (`| head`): not an error of ours.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return DONE
    except (OSError, ValueError, RuntimeError, ImportError) as error:
        print(f"orvane {arguments.command}: {error}", file=sys.stderr)
        return FAILED


def _parser() -> argparse.ArgumentParser:
    from orvane.collection.indexing import DEFAULT_CHUNK_TOKENS, DEFAULT_SHARD_CHUNKS

    parser = argparse.ArgumentParser(prog="orvane", description="Index folders of PDF and text files and search them.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    index = commands.add_parser("index", help="index files and folders into an index folder",
                                description="Index PDF and text files (and the folders holding them) into INDEX. "
                                            "Run it again to resume an interrupted run or to take in changed files.")
    index.add_argument("sources", nargs="+", metavar="SRC", help="a file or a folder")
    index.add_argument("--out", required=True, metavar="INDEX", help="the index folder (created if needed)")
    index.add_argument("--chunk-tokens", type=_positive, default=DEFAULT_CHUNK_TOKENS, metavar="N",
                       help=f"token budget of a chunk (default {DEFAULT_CHUNK_TOKENS})")
    index.add_argument("--shard-chunks", type=_positive, default=DEFAULT_SHARD_CHUNKS, metavar="N",
                       help=f"about this many chunks per shard (default {DEFAULT_SHARD_CHUNKS})")
    index.add_argument("--workers", type=_positive, default=None, metavar="N",
                       help="worker processes (default: every core; 1: this process only)")
    index.add_argument("--ray", nargs="?", const=True, default=False, metavar="ADDRESS",
                       help="run the groups as Ray tasks: on a runtime started here, or on the cluster at ADDRESS "
                            "('auto', 'ray://host:10001'); INDEX must be on storage every node shares; "
                            "--workers then bounds the tasks at once")
    index.add_argument("--embed", metavar="MODULE:FUNCTION", help="embedding function (default: hash_embed)")
    index.add_argument("--include", action="append", default=[], metavar="GLOB",
                       help="in folders, take only files whose name or path matches (any kind); repeatable")
    index.add_argument("--exclude", action="append", default=[], metavar="GLOB", help="in folders, leave these out; repeatable")
    index.add_argument("--strict", action="store_true", help="stop at the first file that fails")
    index.add_argument("--quiet", action="store_true", help="no progress, only the summary")
    index.set_defaults(run=_index)

    search = commands.add_parser("search", help="search an index", description="Search INDEX for QUERY, or for each "
                                 "line of standard input when no QUERY is given.")
    search.add_argument("index", metavar="INDEX")
    search.add_argument("query", nargs="?", metavar="QUERY")
    search.add_argument("-k", type=_positive, default=10, help="hits per query (default 10)")
    search.add_argument("--mode", choices=("hybrid", "bm25", "vector"),
                        help="ranking (default: bm25 for hash_embed indexes, hybrid for others)")
    search.add_argument("--embed", metavar="MODULE:FUNCTION", help="the embedding function the index was built with")
    search.add_argument("--json", action="store_true", help="one JSON object per query")
    search.set_defaults(run=_search)

    info = commands.add_parser("info", help="what an index holds, and its failed files")
    info.add_argument("index", metavar="INDEX")
    info.add_argument("--json", action="store_true", help="the manifest and the errors as JSON")
    info.set_defaults(run=_info)

    tokens = commands.add_parser("tokens", help="o200k_base token counts of files or stdin, like wc")
    tokens.add_argument("files", nargs="*", metavar="FILE")
    tokens.set_defaults(run=_tokens)

    text = commands.add_parser("text", help="the text of every page of a PDF, with page markers")
    text.add_argument("file", metavar="FILE.pdf")
    text.set_defaults(run=_text)
    return parser


def _positive(value: str) -> int:
    try:
        number = int(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{value!r} is not a whole number") from None
    if number < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return number


def _index(arguments: argparse.Namespace) -> int:
    from orvane.collection import IndexBusyError, StrictStop, index_files

    display = progress_display(arguments.quiet)
    try:
        report = index_files(arguments.sources, arguments.out, chunk_tokens=arguments.chunk_tokens,
                             shard_chunks=arguments.shard_chunks, workers=arguments.workers, ray=arguments.ray,
                             embed=arguments.embed,
                             include=arguments.include, exclude=arguments.exclude, strict=arguments.strict,
                             progress=display)
    except StrictStop as stop:
        print(f"orvane index: stopped at the first failed file (--strict): {stop}", file=sys.stderr)
        return FAILED
    except IndexBusyError as busy:
        print(f"orvane index: {busy}", file=sys.stderr)
        return FAILED
    finally:
        if display:
            display.close()
    if not arguments.quiet:
        for failed in report.errors[:20]:
            print(f"orvane index: failed: {failed.path}: {failed.stage}: {failed.message}", file=sys.stderr)
        if len(report.errors) > 20:
            print(f"orvane index: ... and {len(report.errors) - 20} more failed files "
                  f"('orvane info {arguments.out}' lists them)", file=sys.stderr)
    print(summary_line(report), file=sys.stderr)
    return FILE_ERRORS if report.errors else DONE


def _search(arguments: argparse.Namespace) -> int:
    from orvane.collection import open_index

    with open_index(arguments.index, embed=arguments.embed) as collection:
        queries = [arguments.query] if arguments.query is not None else (line.rstrip("\n") for line in sys.stdin)
        for query in queries:
            if not query.strip():
                continue
            hits = collection.search(query, k=arguments.k, mode=arguments.mode)
            if arguments.json:
                print(json.dumps({"query": query, "hits": [hit.to_json() for hit in hits]}, ensure_ascii=False))
                continue
            if arguments.query is None:
                print(f"== {query}")
            if not hits:
                print("no hits")
            for hit in hits:
                print(f"{hit.rank:3}  {hit.score:8.4f}  {hit.path}  page {hit.page}\n     {_snippet(hit.text)}")
            sys.stdout.flush()
    return DONE


def _snippet(text: str, width: int = 160) -> str:
    from orvane.collection.documents import search_text

    flat = " ".join(search_text(text).split())
    return flat if len(flat) <= width else flat[:width - 3] + "..."


def _info(arguments: argparse.Namespace) -> int:
    from orvane.collection.info import describe

    print(describe(arguments.index, as_json=arguments.json))
    return DONE


def _tokens(arguments: argparse.Namespace) -> int:
    from orvane import _native
    from orvane.collection.storage import read_bounded

    if not arguments.files:
        print(_native.count_mirel_tokens(sys.stdin.read()))
        return DONE
    total, code = 0, DONE
    for path in arguments.files:
        try:
            count = _native.count_mirel_tokens(read_bounded(path, 1 << 31).decode("utf-8"))
        except (OSError, UnicodeDecodeError) as error:
            print(f"orvane tokens: {path}: {getattr(error, 'strerror', None) or error}", file=sys.stderr)
            code = FILE_ERRORS
            continue
        total += count
        print(f"{count:>10} {path}")
    if len(arguments.files) > 1:
        print(f"{total:>10} total")
    return code


def _text(arguments: argparse.Namespace) -> int:
    from orvane import _native

    for number, page in _native.parse_pdf_text(arguments.file):
        print(f"[page: {number}]")
        print(page.rstrip("\n"))
    return DONE
