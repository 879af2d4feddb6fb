"""The Python examples of README.md and docs/*.md, run against the installed package.

Each page's ```python blocks run in order in one namespace, in a fresh temporary working
directory. For the pages of docs/ it holds `report.pdf`, a small two-page PDF their examples
describe; the README's examples get nothing, as they must run on what a reader has. A
failing example's traceback names the page and its line. The examples show errors with
try/except; a try statement of an example that raises nothing fails the test."""

import ast
import pathlib
import re

import pytest

from support.pdf_builder import PdfWriter, helvetica

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
FENCE = re.compile(r"^```python\n(.*?)^```$", re.M | re.S)

REPORT_PAGES = [
    ["Quarterly report", "Revenue grew by 12 percent in the third quarter."],
    ["Outlook", "The company expects steady growth next year."],
]


def blocks(page):
    """(first line number, code) of each python block of the page."""
    text = page.read_text(encoding="utf-8")
    return [(text.count("\n", 0, match.start(1)) + 1, match.group(1)) for match in FENCE.finditer(text)]


class ExpectRaise(ast.NodeTransformer):
    """Gives every try statement that has handlers and no else an else that fails."""

    def visit_Try(self, node):
        self.generic_visit(node)
        if node.handlers and not node.orelse:
            failure = ast.parse("raise AssertionError('the example raised nothing')").body[0]
            node.orelse = [ast.copy_location(failure, node)]
        return node


def compiled(page, line, code):
    # Padded to its place in the page, so that a traceback points at the page's own line.
    tree = ExpectRaise().visit(ast.parse("\n" * (line - 1) + code, str(page)))
    return compile(ast.fix_missing_locations(tree), str(page), "exec")


def write_report(path):
    writer = PdfWriter()
    font = helvetica(writer)
    for lines in REPORT_PAGES:
        content = "\n".join(f"BT /F1 12 Tf 72 {720 - 16 * row} Td ({line}) Tj ET" for row, line in enumerate(lines))
        writer.page(content, fonts={"F1": font})
    path.write_bytes(writer.bytes())


def test_every_page_has_examples():
    assert len(PAGES) > 2
    for page in PAGES:
        if page.name != "performance.md":
            assert blocks(page), f"{page.name} has no python example"


@pytest.mark.parametrize("page", PAGES, ids=lambda page: page.name)
def test_examples_run(page, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    if page.name != "README.md":
        write_report(tmp_path / "report.pdf")
    namespace = {"__name__": f"docs_{page.stem}"}
    for line, code in blocks(page):
        exec(compiled(page, line, code), namespace)
