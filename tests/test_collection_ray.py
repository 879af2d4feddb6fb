"""The collection tool's Ray runner on a local Ray runtime of two CPUs: the same index as the
process runner, a worker that dies on one file, a driver killed and resumed, and a node that
cannot import the embedding function."""

import os
import signal
import subprocess
import sys
import time

import pytest

import orvane
from support.collection_embedding import CRASH_MARK
from support.index_contents import chunk_rows, index_snapshot

ray = pytest.importorskip("ray")
pytestmark = [
    pytest.mark.skipif(os.environ.get("ORVANE_SANITIZED") == "1",
                       reason="Ray's own binaries do not run with the sanitizer runtime preloaded"),
]


@pytest.fixture(scope="module")
def local_ray():
    """A runtime of two CPUs for the module: the runners find it running and leave it so."""
    paths = [p for p in sys.path if p and os.path.isdir(p)]
    ray.init(num_cpus=2, include_dashboard=False, object_store_memory=80 * 1024 * 1024, log_to_driver=False,
             runtime_env={"env_vars": {"PYTHONPATH": os.pathsep.join(paths)}})
    yield
    ray.shutdown()


def test_ray_builds_the_index_the_process_runner_builds(local_ray, bad_tree, tmp_path):
    by_processes = orvane.index_files([str(bad_tree)], str(tmp_path / "processes"), workers=2, shard_chunks=20)
    by_ray = orvane.index_files([str(bad_tree)], str(tmp_path / "ray"), ray=True, shard_chunks=20)
    assert by_ray.errors == by_processes.errors and len(by_ray.errors) == 6
    assert index_snapshot(str(tmp_path / "ray")) == index_snapshot(str(tmp_path / "processes"))
    with orvane.open_index(str(tmp_path / "ray")) as a, orvane.open_index(str(tmp_path / "processes")) as b:
        for query in ("no warranty for the program", "Submission of Contributions"):
            assert a.search(query, k=5) == b.search(query, k=5)


def test_a_task_that_dies_names_its_file(local_ray, bad_tree, tmp_path):
    source = bad_tree / "texts"
    killer = source / "more" / "killer.txt"
    killer.write_text(f"A paragraph.\n\nThe {CRASH_MARK} paragraph.\n")
    try:
        report = orvane.index_files([str(source)], str(tmp_path / "index"), ray=True, shard_chunks=1000,
                                    embed="support.collection_embedding:crashing")
    finally:
        killer.unlink()
    assert [(e.path, e.stage) for e in report.errors] == [(str(killer), "crash")]
    clean = orvane.index_files([str(source)], str(tmp_path / "clean"), workers=1, shard_chunks=1000,
                               embed="support.collection_embedding:embed")
    assert report.chunks == clean.chunks
    assert chunk_rows(str(tmp_path / "index")) == chunk_rows(str(tmp_path / "clean"))


def test_a_node_that_cannot_import_the_embedding_is_named(local_ray, bad_tree, tmp_path, monkeypatch):
    # Importable here, on a path the runtime's workers were not started with.
    modules = tmp_path / "modules"
    modules.mkdir()
    (modules / "late_model.py").write_text("def embed(texts):\n    return [[1.0, 2.0] for _ in texts]\n")
    monkeypatch.syspath_prepend(str(modules))
    with pytest.raises(ValueError, match="cannot import embedding function 'late_model:embed'"):
        orvane.index_files([str(bad_tree / "texts")], str(tmp_path / "index"), ray=True, embed="late_model:embed")


def test_a_killed_driver_resumes(bad_tree, tmp_path):
    """Its own runtime each time (started and stopped by the command)."""
    index = tmp_path / "index"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    command = [sys.executable, "-m", "orvane", "index", str(bad_tree / "texts"), str(bad_tree / "pdfs"),
               "--out", str(index), "--ray", "--shard-chunks", "10", "--quiet"]
    child = subprocess.Popen(command, env=env, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 120
    while not list(index.glob("shards/*/COMMIT")) and child.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    child.send_signal(signal.SIGKILL)
    child.wait()
    assert not (index / "manifest.json").exists()
    assert subprocess.run(command, env=env, stderr=subprocess.DEVNULL, timeout=300).returncode == 0
    reference = orvane.index_files([str(bad_tree / "texts"), str(bad_tree / "pdfs")], str(tmp_path / "reference"),
                                   workers=2, shard_chunks=10)
    assert index_snapshot(str(index)) == index_snapshot(str(tmp_path / "reference"))
    assert reference.errors == []

