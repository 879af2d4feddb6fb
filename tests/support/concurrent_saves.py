"""Saves to one path from several processes at once. A module of its own so that the spawned
processes can import the function they run."""

import multiprocessing
import os
import time

import orvane._native as N


def save_repeatedly(class_name, source, load_arguments, reference, target, rounds):
    index = getattr(N, class_name).load(source, *load_arguments)
    index.save(reference)
    for _ in range(rounds):
        index.save(target)


def race(class_name, sources, load_arguments, target, rounds=30):
    """Saves each source's index `rounds` times to `target`, one process per source, while this
    process reads the target. Every save must succeed (a failure is raised here). Returns the
    contents read meanwhile, the final content and the contents each process saved alone."""
    references = [f"{target}.alone{i}" for i in range(len(sources))]
    jobs = [(class_name, source, load_arguments, reference, target, rounds)
            for source, reference in zip(sources, references)]
    seen = []
    with multiprocessing.get_context("spawn").Pool(len(jobs)) as pool:
        pending = pool.starmap_async(save_repeatedly, jobs)
        while not pending.ready():
            if os.path.exists(target):
                with open(target, "rb") as handle:
                    seen.append(handle.read())
            time.sleep(0.002)
        pending.get(timeout=300)
    alone = set()
    for reference in references:
        with open(reference, "rb") as handle:
            alone.add(handle.read())
        os.unlink(reference)
    with open(target, "rb") as handle:
        final = handle.read()
    return seen, final, alone
