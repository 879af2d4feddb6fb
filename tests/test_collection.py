"""The collection tool end to end: a tree of real documents and bad files indexed through the
command and the Python API, searched, resumed after a kill, updated, locked, and a worker that
dies on one file."""

import contextlib
import json
import os
import pathlib
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

import pytest

import orvane
import orvane._native as N
from orvane.cli import main
from orvane.collection import IndexBusyError, IndexFormatError, open_index
from orvane.collection.documents import search_text
from orvane.collection.storage import FolderLock
from support.collection_embedding import CRASH_MARK, NAN_MARK
from support.collection_tree import BAD_FILES, good_tree, licence
from support.index_contents import chunk_rows, index_snapshot, read_json

QUERIES = ["grant of patent license", "no warranty for the program", "modified versions of the library",
           "Interpretation of Sections 15 and 16", "distribution of source code"]


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    return good_tree(tmp_path_factory.mktemp("tree"))


@pytest.fixture(scope="module")
def built(tree, tmp_path_factory):
    """The good tree indexed once with two workers and small shards."""
    index = str(tmp_path_factory.mktemp("built") / "index")
    report = orvane.index_files([str(tree)], index, workers=2, shard_chunks=20)
    return index, report


def shard_scores(index, query):
    """BM25 score of every chunk, (path, position) -> score, from the shards' own BM25 files."""
    manifest = read_json(os.path.join(index, "manifest.json"))
    keywords = N.split_text_into_keywords(query)
    scores = {}
    for shard in manifest["shards"]:
        folder = os.path.join(index, "shards", shard["id"])
        if not shard["chunks"]:
            continue
        bm25 = N.RagIndex.load(os.path.join(folder, f"bm25-{manifest['bm25']['generation']}.json"))
        with contextlib.closing(sqlite3.connect(os.path.join(folder, "chunks.sqlite"))) as db:
            keys = db.execute("SELECT path, position FROM chunks JOIN files USING (file_id) ORDER BY key").fetchall()
        scores.update(zip(keys, bm25.scores(keywords)))
    return scores


def one_index_scores(index, query):
    """The same scores from one RagIndex built over all the chunks' keywords."""
    rows = chunk_rows(index)
    bm25 = N.RagIndex([N.split_text_into_keywords(search_text(row[5])) for row in rows])
    return dict(zip([row[:2] for row in rows], bm25.scores(N.split_text_into_keywords(query))))


def test_command_indexes_a_tree_with_bad_files_and_searches_it(bad_tree, tmp_path, capsys, monkeypatch):
    index = str(tmp_path / "index")
    assert main(["index", str(bad_tree), "--out", index, "--workers", "2"]) == 3
    err = capsys.readouterr().err
    assert "7 files indexed, 6 failed" in err and "pages/s" in err
    for name, stage in BAD_FILES.items():
        assert f"{bad_tree / name}: {stage}: " in err

    assert main(["info", index]) == 0
    out = capsys.readouterr().out
    assert "files:      13 (6 failed)" in out and "shards:" in out and "on disk:" in out
    assert f"{bad_tree / 'bad/latin1.txt'}: read: not UTF-8 text: invalid byte 0xe9 at offset 3" in out
    assert f"{bad_tree / 'bad/fifo'}: walk: not a regular file" in out

    assert main(["search", index, "Submission of Contributions", "-k", "3", "--json"]) == 0
    answer = json.loads(capsys.readouterr().out)
    assert answer["query"] == "Submission of Contributions" and len(answer["hits"]) == 3
    best = answer["hits"][0]
    assert best["path"].endswith("Apache-2.0.txt") and best["rank"] == 1
    assert {"rank", "score", "path", "page", "chunk_id", "text"} <= set(best)
    assert "Submission of Contributions" in best["text"]

    monkeypatch.setattr(sys, "stdin", __import__("io").StringIO("no warranty for the program\n\nmozilla public license\n"))
    assert main(["search", index, "-k", "2"]) == 0
    out = capsys.readouterr().out
    assert out.count("== ") == 2 and "  1  " in out and "MPL-2.0.md  page 1" in out


def test_python_api_report_and_hits(built, tree):
    index, report = built
    assert (report.files, report.failed, report.errors) == (7, 0, [])
    assert report.chunks == sum(1 for _ in chunk_rows(index)) and report.shards > 1
    pdf_pages = len(N.parse_pdf_text(str(tree / "pdfs" / "GPL-3.pdf")))
    assert pdf_pages > 3
    with open_index(index) as collection:
        hits = collection.search("Interpretation of Sections 15 and 16", k=5)
        assert hits[0].path == str(tree / "pdfs" / "GPL-3.pdf") and "Interpretation of Sections 15 and 16" in hits[0].text
        assert hits[0].page in (pdf_pages - 1, pdf_pages) and f"[page: {hits[0].page}]" in hits[0].text
        assert [h.rank for h in hits] == [1, 2, 3, 4, 5]
        assert hits[0].tokens == N.count_mirel_tokens(hits[0].text)
        for mode in ("bm25", "vector", "hybrid"):
            assert collection.search("Submission of Contributions", k=3, mode=mode)[0].path.endswith("Apache-2.0.txt")
        with pytest.raises(ValueError, match="mode must be one of"):
            collection.search("x", mode="semantic")


def test_stored_chunks_keep_real_token_counts(built):
    rows = chunk_rows(built[0])
    assert [row[4] for row in rows] == N.batch_count_mirel_tokens([row[5] for row in rows])
    assert all(row[3] <= 512 for row in rows)


@pytest.mark.parametrize("shard_chunks", [1, 7, 4096])
def test_bm25_over_shards_scores_as_one_index(tree, tmp_path, shard_chunks):
    index = str(tmp_path / "index")
    report = orvane.index_files([str(tree)], index, workers=1, shard_chunks=shard_chunks)
    assert report.shards == (1 if shard_chunks == 4096 else report.shards) and report.shards >= 1
    with open_index(index) as collection:
        for query in QUERIES:
            ours, reference = shard_scores(index, query), one_index_scores(index, query)
            assert ours.keys() == reference.keys()
            for key, score in reference.items():
                assert ours[key] == pytest.approx(score, rel=1e-9, abs=1e-12)
            # The search's k best are the one index's k best.
            hits = collection.search(query, k=8, mode="bm25")
            best = sorted((score for score in reference.values() if score > 0), reverse=True)[:8]
            assert [hit.score for hit in hits] == pytest.approx(best, rel=1e-9)
            assert all(hit.score == pytest.approx(reference[(hit.path, hit.chunk_id)], rel=1e-9) for hit in hits)


def test_one_and_two_workers_build_the_same_index(built, tree, tmp_path):
    index = str(tmp_path / "index")
    orvane.index_files([str(tree)], index, workers=1, shard_chunks=20)
    assert index_snapshot(index) == index_snapshot(built[0])


def _command(*arguments):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    return [sys.executable, "-m", "orvane", *arguments], env


@pytest.mark.parametrize("commits", [0, 1, 4])
def test_a_killed_run_resumes_to_the_same_index(built, tree, tmp_path, commits):
    """Killed with SIGKILL once `commits` shards are committed; the same command then finishes
    the index without building those again."""
    index = tmp_path / "index"
    command, env = _command("index", str(tree), "--out", str(index), "--workers", "1", "--shard-chunks", "20")
    child = subprocess.Popen(command, env=env, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while len(list(index.glob("shards/*/COMMIT"))) < commits and child.poll() is None and time.monotonic() < deadline:
        time.sleep(0.005)
    child.send_signal(signal.SIGKILL)
    child.wait()
    assert not (index / "manifest.json").exists()
    done = len(list(index.glob("shards/*/COMMIT")))
    assert done >= commits
    resumed = subprocess.run(command, env=env, stderr=subprocess.PIPE, text=True)
    assert resumed.returncode == 0
    shards = len(built[1].errors) + built[1].shards
    assert f"in {shards} shards ({shards - done} built)" in resumed.stderr
    assert index_snapshot(str(index)) == index_snapshot(built[0])


def test_update_reflects_added_changed_and_removed_files(tree, tmp_path):
    source = tmp_path / "source"
    shutil.copytree(tree, source)
    index = str(tmp_path / "index")
    first = orvane.index_files([str(source)], index, workers=1, shard_chunks=20)
    assert orvane.index_files([str(source)], index, workers=1, shard_chunks=20).shards_built == 0

    (source / "texts" / "GPL-2.txt").unlink()
    changed = source / "texts" / "Apache-2.0.txt"
    changed.write_text(changed.read_text() + "\nA zebra clause, added later.\n")
    (source / "texts" / "new.txt").write_text(licence("BSD"))
    second = orvane.index_files([str(source)], index, workers=1, shard_chunks=20)
    assert 0 < second.shards_built < first.shards

    fresh = str(tmp_path / "fresh")
    orvane.index_files([str(source)], fresh, workers=1, shard_chunks=20)
    assert chunk_rows(index) == chunk_rows(fresh)
    assert not any(row[0].endswith("GPL-2.txt") for row in chunk_rows(index))
    for query in QUERIES + ["zebra clause"]:
        ours, reference = shard_scores(index, query), shard_scores(fresh, query)
        assert ours.keys() == reference.keys()
        assert all(ours[key] == pytest.approx(score, rel=1e-9, abs=1e-12) for key, score in reference.items())
    with open_index(index) as collection:
        assert collection.search("zebra clause", k=1)[0].path == str(changed)
    assert sorted(os.listdir(os.path.join(index, "shards"))) == sorted(s["id"] for s in read_json(os.path.join(index, "manifest.json"))["shards"])


def test_a_second_run_on_a_locked_index_refuses(tree, tmp_path, capsys):
    index = tmp_path / "index"
    index.mkdir()
    lock = FolderLock(str(index))
    assert lock.acquire()
    try:
        with pytest.raises(IndexBusyError, match="another 'orvane index' run is writing this index"):
            orvane.index_files([str(tree)], str(index), workers=1)
        assert main(["index", str(tree), "--out", str(index), "--quiet"]) == 1
        assert "another 'orvane index' run" in capsys.readouterr().err
    finally:
        lock.release()
    assert not (index / "manifest.json").exists()


def test_a_worker_that_dies_costs_only_its_file(tree, tmp_path):
    source = tmp_path / "source"
    shutil.copytree(tree, source)
    killer = source / "texts" / "killer.txt"
    killer.write_text(f"An ordinary paragraph.\n\nThen the {CRASH_MARK} paragraph.\n")
    index = str(tmp_path / "index")
    report = orvane.index_files([str(source)], index, workers=2, shard_chunks=1000,
                                embed="support.collection_embedding:crashing")
    assert [(e.path, e.stage) for e in report.errors] == [(str(killer), "crash")]
    killer.unlink()
    clean = str(tmp_path / "clean")
    orvane.index_files([str(source)], clean, workers=1, shard_chunks=1000, embed="support.collection_embedding:embed")
    assert chunk_rows(index) == chunk_rows(clean)


def test_a_users_embedding_is_recorded_and_required_for_vector_search(tree, tmp_path):
    source = tmp_path / "source"
    shutil.copytree(tree, source)
    (source / "poisoned.txt").write_text(f"A paragraph with {NAN_MARK} inside.\n")
    index = str(tmp_path / "index")
    report = orvane.index_files([str(source)], index, workers=2, embed="support.collection_embedding:poisoned")
    assert [(e.path, e.stage, e.message) for e in report.errors] == [
        (str(source / "poisoned.txt"), "embed", "vector 0 holds a NaN or infinite value")]
    manifest = read_json(os.path.join(index, "manifest.json"))
    assert manifest["embedding"] == {"function": "support.collection_embedding:poisoned", "dimensions": 16, "metric": "cos"}

    with open_index(index) as collection:
        assert collection.default_mode == "hybrid"
        assert collection.search("patent license", mode="bm25")
        with pytest.raises(ValueError, match="give that function to search them"):
            collection.search("patent license", mode="vector")
    with pytest.raises(ValueError, match="built with embedding function support.collection_embedding:poisoned, not hash_embed"):
        open_index(index, embed="hash_embed")
    with open_index(index, embed="support.collection_embedding:poisoned") as collection:
        assert len(collection.search("patent license", k=4, mode="vector")) == 4
    with pytest.raises(ValueError, match="cannot import embedding function 'no_such_module:f'"):
        orvane.index_files([str(source)], str(tmp_path / "other"), embed="no_such_module:f")


def _damage(index, tmp_path, case):
    manifest_path = os.path.join(index, "manifest.json")
    manifest = read_json(manifest_path)
    shard = os.path.join(index, "shards", manifest["shards"][0]["id"])
    if case == "no manifest":
        os.unlink(manifest_path)
    elif case == "path in a shard id":
        manifest["shards"][0]["id"] = "../../../../etc"
    elif case == "future version":
        manifest["version"] = 99
    elif case == "not json":
        pathlib.Path(manifest_path).write_text("{not json")
    elif case == "truncated BM25 file":
        path = os.path.join(shard, f"bm25-{manifest['bm25']['generation']}.json")
        data = pathlib.Path(path).read_bytes()
        pathlib.Path(path).write_bytes(data[:len(data) // 2])
    elif case == "shard folder links outside":
        outside = tmp_path / "outside"
        shutil.copytree(shard, outside)
        shutil.rmtree(shard)
        os.symlink(outside, shard)
    if case in ("path in a shard id", "future version"):
        pathlib.Path(manifest_path).write_text(json.dumps(manifest))


@pytest.mark.parametrize("case, error, message", [
    ("no manifest", FileNotFoundError, "not an orvane index"),
    ("path in a shard id", IndexFormatError, "damaged manifest"),
    ("future version", IndexFormatError, "index format version 99"),
    ("not json", IndexFormatError, "damaged manifest"),
    ("truncated BM25 file", IndexFormatError, "damaged shard"),
    ("shard folder links outside", IndexFormatError, "leads outside the index folder"),
])
def test_search_refuses_damaged_or_foreign_folders(built, tmp_path, capsys, case, error, message):
    index = str(tmp_path / "index")
    shutil.copytree(built[0], index, symlinks=True)
    _damage(index, tmp_path, case)
    with pytest.raises(error, match=message):
        open_index(index)
    assert main(["search", index, "patent"]) == 1
    assert message in capsys.readouterr().err


def test_index_refuses_a_folder_of_other_files_and_strict_stops(bad_tree, tmp_path, capsys):
    with pytest.raises(IndexFormatError, match="exists and is not an orvane index"):
        orvane.index_files([str(bad_tree)], str(bad_tree / "texts"))
    assert main(["index", str(bad_tree), "--out", str(tmp_path / "index"), "--strict", "--workers", "1", "--quiet"]) == 1
    assert "stopped at the first failed file (--strict)" in capsys.readouterr().err


def test_tokens_and_text_commands(tree, capsys, monkeypatch):
    path = tree / "texts" / "GPL-2.txt"
    assert main(["tokens", str(path), str(tree / "texts" / "Apache-2.0.txt")]) == 0
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].split() == [str(N.count_mirel_tokens(path.read_text())), str(path)]
    assert lines[2].split()[1] == "total"
    monkeypatch.setattr(sys, "stdin", __import__("io").StringIO("hello world"))
    assert main(["tokens"]) == 0 and capsys.readouterr().out == "2\n"

    assert main(["text", str(tree / "pdfs" / "LGPL-3.pdf")]) == 0
    out = capsys.readouterr().out
    assert out.startswith("[page: 1]\n") and "GNU LESSER GENERAL PUBLIC LICENSE" in out and "\n[page: 2]\n" in out
    assert main(["text", str(tree / "missing.pdf")]) == 1
    assert "orvane text: failed to open PDF" in capsys.readouterr().err


def test_python_m_orvane_and_a_light_import():
    command, env = _command("--help")
    assert subprocess.run(command, env=env, capture_output=True).returncode == 0
    command, env = _command("index", "--chunk-tokens", "0")
    assert subprocess.run(command, env=env, capture_output=True).returncode == 2
    probe = "import sys, orvane; print(sorted({'sqlite3', 'concurrent.futures', 'orvane.collection'} & set(sys.modules)))"
    assert subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True, text=True).stdout == "[]\n"


def test_an_embedding_function_workers_cannot_import_is_refused(tree, tmp_path):
    with pytest.raises(ValueError, match="cannot be imported by name in worker processes"):
        orvane.index_files([str(tree)], str(tmp_path / "index"), workers=2, embed=lambda texts: [[1.0]] * len(texts))
    report = orvane.index_files([str(tree / "texts" / "GPL-2.txt")], str(tmp_path / "index"), workers=1,
                                embed=lambda texts: [[1.0, float(len(t))] for t in texts])
    assert report.files == 1 and not report.errors


def test_an_index_of_failed_files_only_answers_with_no_hits(bad_tree, tmp_path):
    index = str(tmp_path / "index")
    report = orvane.index_files([str(bad_tree / "bad")], index, workers=1)
    assert (report.files, report.chunks) == (0, 0) and len(report.errors) == len(BAD_FILES)
    with open_index(index) as collection:
        assert [collection.search("patent", mode=mode) for mode in ("bm25", "vector", "hybrid")] == [[], [], []]


def test_without_ray_the_option_says_how_to_install_it(tmp_path, monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "ray", None)
    assert main(["index", str(tmp_path), "--out", str(tmp_path / "index"), "--ray"]) == 1
    assert capsys.readouterr().err == "orvane index: Ray is not installed: pip install 'orvane[ray]'\n"
