"""Helpers of the tests, the benchmarks and the developer tools: real-text corpora, reference
implementations, PDF writers, child-process runners. pytest puts tests/ on the path; the
benchmarks and tools run from the repository's root with PYTHONPATH=tests. Either way they are
`support.<name>`, the name that worker processes and "module:function" strings use too."""
