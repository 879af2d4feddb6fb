"""Real PDF documents from Debian packages, fetched on first use (apt-get download + dpkg -x)
into a cache under build/, never committed. Used by the PDF differential check, the fuzz pass
and the benchmark."""

import os
import pathlib
import shutil
import subprocess
import tempfile

# Latin-script manuals and Chinese documents (ctex, xeCJK and friends).
PACKAGES = {
    "latin": ["texlive-humanities-doc", "texlive-fonts-recommended-doc"],
    "chinese": ["texlive-lang-chinese"],
}

ROOT = pathlib.Path(__file__).resolve().parents[2]
CACHE = pathlib.Path(os.environ.get("ORVANE_PDF_CORPUS", ROOT / "build" / "pdf-corpus"))


def _fetch(package):
    """The package's PDF files, extracted once into the cache; [] when it cannot be fetched."""
    target = CACHE / package
    done = target / ".complete"
    if not done.exists():
        if not shutil.which("apt-get") or not shutil.which("dpkg"):
            return []
        with tempfile.TemporaryDirectory() as scratch:
            try:
                subprocess.run(["apt-get", "download", "-qq", package], cwd=scratch, check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
                debs = list(pathlib.Path(scratch).glob("*.deb"))
                subprocess.run(["dpkg", "-x", str(debs[0]), os.path.join(scratch, "x")], check=True, timeout=600)
            except (subprocess.SubprocessError, OSError, IndexError):
                return []
            shutil.rmtree(target, ignore_errors=True)
            target.mkdir(parents=True)
            for index, pdf in enumerate(sorted(pathlib.Path(scratch, "x").rglob("*.pdf"))):
                if pdf.is_file() and not pdf.is_symlink():
                    shutil.copyfile(pdf, target / f"{index:04d}-{pdf.name}")
        done.touch()
    return sorted(str(p) for p in target.glob("*.pdf"))


def documents(kind):
    """PDF paths of the corpus `kind` ("latin" or "chinese"), sorted."""
    paths = []
    for package in PACKAGES[kind]:
        paths += _fetch(package)
    return paths
