"""The README's Python examples run as written (the indented blocks of its Python section that
start with an import)."""
import os
import re

import pytest

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def python_blocks():
    text = open(README, encoding="utf-8").read()
    section = text[text.index("\n## Python\n"):]
    section = section[:section.index("\n## ", 1)]
    blocks = re.findall(r"(?:^(?:    .*)?\n)+", section, flags=re.M)
    code = ["\n".join(line[4:] for line in block.splitlines()) for block in blocks]
    return [block.strip() + "\n" for block in code if block.lstrip().startswith(("import", "from"))]


BLOCKS = python_blocks()


def test_the_section_has_the_examples():
    joined = "".join(BLOCKS)
    for name in ("matchpairs", "linkpoints", "fit_armax", "LocalCluster", "finite_duals"):
        assert name in joined


@pytest.mark.parametrize("block", BLOCKS, ids=[b.splitlines()[-1][:40] for b in BLOCKS])
def test_example_runs(block):
    exec(compile(block, "README.md", "exec"), {"__name__": "readme_example"})
