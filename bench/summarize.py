#!/usr/bin/env python3
"""Turns the driver's run lines into the benchmark tables (Markdown).

usage: summarize.py main RESULTS            medians, spread, ratios, memory
       summarize.py scale RESULTS LARGE MANY SIZES FRAMES CORES PACK
                                            the parallel figures against their
                                            targets: threads, the gigabyte and
                                            the many-file applications, memory,
                                            the writer
       summarize.py tune RESULTS SIZES      writer table: payload size, writer
                                            speed, launcher unpack per setting
       summarize.py cache RESULTS CACHE_RESULTS CHECK TWENTY
                                            cache mode against its targets, the
                                            folder check, twenty first starts
       summarize.py program RESULTS PROGRAM_RESULTS
                                            a program as the entry, temp and
                                            cache mode, against their targets

Warm-up runs are left out. Spread is given as min..max and the
interquartile range.
"""
import statistics
import sys


def read_runs(path):
    runs = []
    with open(path) as f:
        for line in f:
            pairs = dict(tok.split("=", 1) for tok in line.split() if "=" in tok)
            if pairs.get("warm") == "1":
                continue
            runs.append(pairs)
    return runs


def values(runs, label, key):
    out = []
    for r in runs:
        if r.get("label") == label and key in r and r.get("failed") != "1":
            v = float(r[key])
            if v >= 0:
                out.append(v)
    return out


def quartiles(v):
    if len(v) < 4:
        return min(v), max(v)
    q = statistics.quantiles(v, n=4, method="inclusive")
    return q[0], q[2]


def ms(v):
    return f"{v * 1000:.0f}"


def row(name, v):
    if not v:
        return f"| {name} | – | – | – | 0 |"
    lo, hi = quartiles(v)
    return (f"| {name} | {ms(statistics.median(v))} | {ms(min(v))}..{ms(max(v))} "
            f"| {ms(lo)}..{ms(hi)} | {len(v)} |")


def med(runs, label, key):
    v = values(runs, label, key)
    return statistics.median(v) if v else float("nan")


def spans(runs, label, later, earlier):
    """Seconds from mark `earlier` to mark `later` (FILETIME ticks) per run."""
    out = []
    for r in runs:
        if r.get("label") != label or r.get("failed") == "1":
            continue
        if later in r and earlier in r:
            a, b = int(r[later]), int(r[earlier])
            if a > 0 and b > 0:
                out.append((a - b) / 1e7)
    return out


def ends(runs, label):
    """Ticks at which each run of `label` ended, as seen by the driver."""
    for r in runs:
        if r.get("label") == label and "start" in r:
            r["end"] = str(int(r["start"]) + int(float(r["whole_s"]) * 1e7))


def phase_rows(runs, label, steps):
    for text, later, earlier in steps:
        print(row(text, spans(runs, label, later, earlier)))


def phase_tables(runs):
    T, F, D = "launcher_traced", "relaunch", "unpacked"
    for label in (T, F):
        ends(runs, label)
    if not any(r.get("label") == T for r in runs):
        return
    print()
    print("| Phase (ms), traced launcher beside the floor | Median | Min..max | IQR | Runs |")
    print("|---|---|---|---|---|")
    phase_rows(runs, T, (
        ("parent: created → wWinMain (image, DLLs, runtime)", "parent_entry", "parent_created"),
        ("parent: role selection", "parent_role", "parent_entry"),
        ("parent: target expansion", "parent_expanded", "parent_role"),
        ("parent: payload located", "parent_located", "parent_expanded"),
        ("parent: handler, magic, reader opened", "parent_opened", "parent_located"),
        ("parent: target directory made", "parent_directory", "parent_opened"),
        ("parent: unpacking (every entry, reader closed)", "parent_unpacked", "parent_directory"),
        ("parent: folder and first argument published", "parent_published", "parent_unpacked"),
        ("parent: child command line, CreateProcessW until the child exists", "self_created", "parent_published"),
        ("child: created → wWinMain (image, DLLs, runtime)", "child_entry", "self_created"),
        ("child: role verification", "child_role", "child_entry"),
        ("child: target expansion", "child_expanded", "child_role"),
        ("child: payload located", "child_located", "child_expanded"),
        ("child: magic, reader opened", "child_opened", "child_located"),
        ("child: first name read", "child_named", "child_opened"),
        ("child: main library loaded, run_code entered", "called", "child_named"),
        ("child: created → run_code", "called", "self_created"),
        ("run_code → parent's wait over (child's end)", "parent_waited", "called"),
        ("parent: deletion", "parent_cleaned", "parent_waited"),
        ("parent: deletion done → parent ended", "end", "parent_cleaned"),
        ("whole run", "end", "start"),
    ))
    phase_rows(runs, F, (
        ("floor, self-relaunch: parent created → wWinMain", "relaunch_parent_entry", "relaunch_parent_created"),
        ("floor, self-relaunch: parent wWinMain → child created", "relaunch_child_created", "relaunch_parent_entry"),
        ("floor, self-relaunch: child created → wWinMain", "relaunch_child_entry", "relaunch_child_created"),
        ("floor, self-relaunch: child wWinMain → child ended", "relaunch_child_exited", "relaunch_child_entry"),
        ("floor, self-relaunch: child ended → parent ended", "end", "relaunch_child_exited"),
        ("floor, self-relaunch: whole run", "end", "start"),
    ))
    phase_rows(runs, D, (
        ("floor, the main library loaded by a bare program: created → run_code", "called", "self_created"),
    ))


def before_table(runs):
    """An earlier build's launcher (scripts/bench.sh --before) beside this
    one's, in the same interleaved rounds."""
    if not any(r.get("label") == "before" for r in runs):
        return
    now, then = start_ratios(runs, "launcher", "launcher_traced"), start_ratios(runs, "before", "before_traced")
    for label in ("launcher_traced", "before_traced"):
        ends(runs, label)
    print()
    print("| Before → after (ms, medians; ratios as above) | Before | After |")
    print("|---|---|---|")
    for text, i in (("whole run / floor sum", 0), ("child created → run_code / bare program", 1),
                    ("unpacking / baseline decompression and writes", 2)):
        print(f"| {text} | {then[i][0]:.2f} ({ms(then[i][1])}) | {now[i][0]:.2f} ({ms(now[i][1])}) |")
    for text, key in (("whole run", "whole_s"), ("parent start → child created", "unpack_s"),
                      ("child created → run_code", "child_s"), ("run_code → parent ended", "tail_s")):
        print(f"| {text} | {ms(med(runs, 'before', key))} | {ms(med(runs, 'launcher', key))} |")
    for text, later, earlier in (
            ("traced: parent created → wWinMain", "parent_entry", "parent_created"),
            ("traced: target directory made", "parent_directory", "parent_opened"),
            ("traced: unpacking", "parent_unpacked", "parent_directory"),
            ("traced: child command line, CreateProcessW", "self_created", "parent_published"),
            ("traced: child created → wWinMain", "child_entry", "self_created"),
            ("traced: child role verification", "child_role", "child_entry"),
            ("traced: deletion", "parent_cleaned", "parent_waited")):
        b = spans(runs, "before_traced", later, earlier)
        a = spans(runs, "launcher_traced", later, earlier)
        print(f"| {text} | {ms(statistics.median(b)) if b else '–'} | {ms(statistics.median(a)) if a else '–'} |")


def start_ratios(runs, L, T):
    """The three start ratios of launcher runs `L` (and its traced twin `T`)
    against the floors measured in the same run: (value, numerator,
    denominator) each."""
    B = "baseline"
    floor = med(runs, "relaunch", "whole_s")
    b_inproc, b_delete = med(runs, B, "inproc_unpack_s"), med(runs, B, "delete_s")
    budget = floor + b_inproc + b_delete
    l_whole, l_child = med(runs, L, "whole_s"), med(runs, L, "child_s")
    d_child = statistics.median(spans(runs, "unpacked", "called", "self_created") or [float("nan")])
    t_unpack = statistics.median(spans(runs, T, "parent_unpacked", "parent_opened") or [float("nan")])
    return ((l_whole / budget, l_whole, budget), (l_child / d_child, l_child, d_child),
            (t_unpack / b_inproc, t_unpack, b_inproc))


def main_tables(path):
    runs = read_runs(path)
    L, B = "launcher", "baseline"
    l_unpack, b_unpack = med(runs, L, "unpack_s"), med(runs, B, "unpack_s")
    whole, child, unpacking = start_ratios(runs, L, "launcher_traced")
    print("| Ratio | Value | Target |")
    print("|---|---|---|")
    print(f"| launcher whole run / (self-relaunch floor + baseline decompression and writes + baseline "
          f"deletion, own walk) | {whole[0]:.2f} ({ms(whole[1])} / {ms(whole[2])} ms) | ≤ 1.0 |")
    print(f"| launcher child created → run_code / bare program loading the same main library, "
          f"created → run_code "
          f"| {child[0]:.2f} ({ms(child[1])} / {ms(child[2])} ms) | ≤ 1.2 |")
    print(f"| unpacking: traced launcher, reader opened → last file written and reader closed / "
          f"baseline decompression and writes | {unpacking[0]:.2f} "
          f"({ms(unpacking[1])} / {ms(unpacking[2])} ms) | ≤ 0.55 |")
    print(f"| launcher / baseline, unpack phase (process start to end of unpacking) "
          f"| {l_unpack / b_unpack:.2f} ({ms(l_unpack)} / {ms(b_unpack)} ms) | – |")
    before_table(runs)
    print()
    print("| Time (ms) | Median | Min..max | IQR | Runs |")
    print("|---|---|---|---|---|")
    print(row("launcher: whole run", values(runs, L, "whole_s")))
    print(row("launcher: parent start → child created (unpack phase)", values(runs, L, "unpack_s")))
    print(row("launcher: child created → run_code", values(runs, L, "child_s")))
    print(row("launcher: run_code → parent ended (child exit, deletion)", values(runs, L, "tail_s")))
    print(row("baseline: whole run", values(runs, B, "whole_s")))
    print(row("baseline: start → last write done (unpack phase)", values(runs, B, "unpack_s")))
    print(row("baseline: decompress + write, in process", values(runs, B, "inproc_unpack_s")))
    print(row("baseline: deletion (own walk)", values(runs, B, "delete_s")))
    for key, text in (("decode_fresh_s", "baseline parts: decoding alone, fresh decoder memory"),
                      ("decode_warm_s", "baseline parts: decoding alone, decoder memory already touched"),
                      ("writes_s", "baseline parts: file creations and writes alone"),
                      ("writes_size_first_s", "baseline parts: the same, each file's final size set first"),
                      ("writes_whole_s", "baseline parts: the same, one write per file"),
                      ("writes_chunks_again_s", "baseline parts: the same as the launcher writes, again last"),
                      ("delete_s", "baseline parts: deletion")):
        if values(runs, "phases", key):
            print(row(text, values(runs, "phases", key)))
    for label, text in (("empty", "empty program"), ("empty_payload", "empty program carrying the payload"),
                        ("relaunch", "self-relaunch (floor)"),
                        ("relaunch_payload", "self-relaunch carrying the payload")):
        if values(runs, label, "whole_s"):
            print(row(text, values(runs, label, "whole_s")))
    phase_tables(runs)
    print()
    print("| Memory (MiB, median) | Value |")
    print("|---|---|")
    for label, key, text in ((L, "parent_peak_ws", "launcher parent peak working set"),
                             (L, "parent_peak_pagefile", "launcher parent peak private (pagefile)"),
                             (L, "child_peak_ws", "launcher child peak working set at run_code"),
                             (L, "child_private", "launcher child private bytes at run_code"),
                             (B, "parent_peak_ws", "baseline peak working set")):
        v = values(runs, label, key)
        if v:
            print(f"| {text} | {statistics.median(v) / 1048576:.1f} |")
    for label in sorted({r["label"] for r in runs if r.get("label", "").startswith("launcher_")}):
        print(f"| {label}: unpack phase / whole run (ms, median) "
              f"| {ms(med(runs, label, 'unpack_s'))} / {ms(med(runs, label, 'whole_s'))} |")
        for key in ("child_peak_ws", "child_private", "parent_peak_ws"):
            v = values(runs, label, key)
            if v:
                print(f"| {label} {key} | {statistics.median(v) / 1048576:.1f} |")


def cache_tables(runs_path, cache_runs_path, check_path, twenty_path):
    """Cache mode against its targets: a repeat start against the same
    application started unpacked (their own rounds, in cache_runs_path), a
    first start against temp mode's run up to the end of the application's
    process (its deletion left out)."""
    main_runs, runs = read_runs(runs_path), read_runs(cache_runs_path)
    repeat, unpacked = med(runs, "cache_repeat", "whole_s"), med(runs, "unpacked", "whole_s")
    first, temp_no_delete = med(main_runs, "cache_first", "whole_s"), med(main_runs, "launcher", "app_end_s")
    print("| Cache mode | Value | Target |")
    print("|---|---|---|")
    print(f"| repeat start / unpacked start, whole runs | **{repeat / unpacked:.2f}** "
          f"({ms(repeat)} / {ms(unpacked)} ms) | ≤ 1.1 |")
    print(f"| first start / temp mode without its deletion | **{first / temp_no_delete:.2f}** "
          f"({ms(first)} / {ms(temp_no_delete)} ms) | ≤ 1.1 |")
    with open(twenty_path) as f:
        twenty = dict(tok.split("=", 1) for tok in f.read().split() if "=" in tok)
    print(f"| twenty first starts at once | {twenty.get('ran_ok', '?')} of 20 ran, "
          f"{twenty.get('folders_left', '?')} folder left, {twenty.get('twenty_s', '?')} s "
          f"| 20 ran, 1 folder |")
    print()
    print("| Time (ms) | Median | Min..max | IQR | Runs |")
    print("|---|---|---|---|---|")
    print(row("cache mode, repeat start: whole run", values(runs, "cache_repeat", "whole_s")))
    print(row("cache mode, repeat start: start → run_code", values(runs, "cache_repeat", "run_code_s")))
    print(row("unpacked start (bench_unpacked): whole run", values(runs, "unpacked", "whole_s")))
    print(row("unpacked start: start → run_code", values(runs, "unpacked", "run_code_s")))
    print(row("cache mode, first start: whole run", values(main_runs, "cache_first", "whole_s")))
    print(row("cache mode, first start: start → run_code", values(main_runs, "cache_first", "run_code_s")))
    print(row("temp mode: start → end of the application's process", values(main_runs, "launcher", "app_end_s")))
    print(row("temp mode: whole run (with the deletion)", values(main_runs, "launcher", "whole_s")))
    C = "cache_traced"
    if any(r.get("label") == C for r in runs):
        ends(runs, C)
        print()
        print("| Phase (ms), traced cache-mode repeat start beside the unpacked start | Median | Min..max | IQR | Runs |")
        print("|---|---|---|---|---|")
        phase_rows(runs, C, (
            ("created → wWinMain (image, DLLs, runtime)", "parent_entry", "self_created"),
            ("role selection", "parent_role", "parent_entry"),
            ("payload located, fingerprint read", "parent_located", "parent_role"),
            ("folder found and checked, lock taken", "parent_checked", "parent_located"),
            ("folder published, sweep thread started", "parent_published", "parent_checked"),
            ("argument vector", "parent_arguments", "parent_published"),
            ("main library loaded, run_code entered", "called", "parent_arguments"),
            ("created → run_code", "called", "self_created"),
            ("run_code returned → sweep finished", "parent_swept", "parent_returned"),
            ("sweep finished → process ended", "end", "parent_swept"),
            ("whole run", "end", "start"),
        ))
        phase_rows(runs, "unpacked", (
            ("unpacked start: created → run_code", "called", "self_created"),
        ))
    with open(check_path) as f:
        check = dict(tok.split("=", 1) for tok in f.read().split() if "=" in tok)
    print()
    print("| Cache folder check, in process (median) | Value |")
    print("|---|---|")
    print(f"| the launcher's check: record, then presence and size of {check['files']} files "
          f"| {float(check['check_s']) * 1000:.2f} ms (min {float(check['check_min_s']) * 1000:.2f}) |")
    print(f"| a content check: reading all {int(check['bytes']) / 1e6:.1f} MB "
          f"| {float(check['read_s']) * 1000:.1f} ms |")
    print(f"| a content check: XXH64 over them | {float(check['hash_s']) * 1000:.1f} ms |")


def program_tables(runs_path, program_runs_path):
    """A program as the entry: temp mode against the work it cannot avoid (the
    baseline's decompression, writes and deletion, one bare start of the
    program), a cache-mode repeat start against the program started directly
    from the cache folder, and against the floor of two process starts (a
    program that starts itself once and waits)."""
    main_runs, runs = read_runs(runs_path), read_runs(program_runs_path)
    B = "baseline"
    temp = med(main_runs, "program", "whole_s")
    budget = (med(main_runs, B, "inproc_unpack_s") + med(main_runs, B, "delete_s") +
              med(main_runs, "empty", "whole_s"))
    repeat, direct = med(runs, "program_cache_repeat", "whole_s"), med(runs, "program_unpacked", "whole_s")
    floor = med(runs, "relaunch_floor", "whole_s")
    print("| Program entry | Value | Target |")
    print("|---|---|---|")
    print(f"| temp mode whole run / (baseline decompression and writes + bare start of the program "
          f"+ baseline deletion, own walk) | **{temp / budget:.2f}** ({ms(temp)} / {ms(budget)} ms) "
          f"| ≤ 1.1 |")
    print(f"| cache mode repeat start / the unpacked program started directly "
          f"| **{repeat / direct:.2f}** ({ms(repeat)} / {ms(direct)} ms) | ≤ 1.1 |")
    print(f"| cache mode repeat start / two process starts (a program starting itself once) "
          f"| {repeat / floor:.2f} ({ms(repeat)} / {ms(floor)} ms) | – |")
    print()
    print("| Time (ms) | Median | Min..max | IQR | Runs |")
    print("|---|---|---|---|---|")
    print(row("program entry, temp mode: whole run", values(main_runs, "program", "whole_s")))
    print(row("library entry, temp mode: whole run", values(main_runs, "launcher", "whole_s")))
    print(row("bare start of the program (bench_empty)", values(main_runs, "empty", "whole_s")))
    print(row("program entry, cache mode repeat start: whole run", values(runs, "program_cache_repeat", "whole_s")))
    print(row("the program started directly from the cache folder", values(runs, "program_unpacked", "whole_s")))
    print(row("two process starts (bench_relaunch)", values(runs, "relaunch_floor", "whole_s")))


def tune_table(path, sizes_path):
    runs = read_runs(path)
    sizes = {}
    with open(sizes_path) as f:
        for line in f:
            label, size, seconds, cpu, archive = line.split()
            sizes[label] = (int(size), float(seconds), float(cpu), int(archive))
    ref = "w27_l19" if "w27_l19" in sizes else None
    ref_unpack = med(runs, ref, "unpack_s") if ref else float("nan")
    print("| Window log | Level | Payload MB | vs w27 l19 | Writer MB/s (wall) | Writer MB/s (CPU time / 2) "
          "| Unpack ms (median) | Unpack ms (min..max) | w27 l19 unpack / this "
          "| Decoding alone ms (median) | w27 l19 decoding / this |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    ref_decode = med(runs, "p_" + ref, "decode_fresh_s") if ref else float("nan")
    for label in sorted(sizes, key=lambda s: (int(s.split("_")[0][1:]), int(s.split("_")[1][1:]))):
        size, seconds, cpu, archive = sizes[label]
        v = values(runs, label, "unpack_s")
        w, l = label.split("_")
        rel = f"{size / sizes[ref][0]:.3f}" if ref else "–"
        speedup = f"{ref_unpack / statistics.median(v):.2f}" if (ref and v) else "–"
        span = f"{ms(min(v))}..{ms(max(v))}" if v else "–"
        d = values(runs, "p_" + label, "decode_fresh_s")
        d_med = f"{ms(statistics.median(d))}" if d else "–"
        d_speedup = f"{ref_decode / statistics.median(d):.2f}" if (ref and d) else "–"
        print(f"| {w[1:]} | {l[1:]} | {size / 1e6:.1f} | {rel} | {archive / 1e6 / seconds:.1f} "
              f"| {archive / 1e6 / (cpu / 2):.1f} | {ms(statistics.median(v)) if v else '–'} | {span} | {speedup} "
              f"| {d_med} | {d_speedup} |")


def read_sizes(path):
    sizes = {}
    with open(path) as f:
        for line in f:
            label, size, seconds, cpu, archive = line.split()
            sizes[label] = (int(size), float(seconds), float(cpu), int(archive))
    return sizes


def unpacking(runs, label):
    """Medians of reader opened → last file written (traced launchers)."""
    v = spans(runs, label, "parent_unpacked", "parent_opened")
    return statistics.median(v) if v else float("nan")


def mib(runs, label, key):
    v = values(runs, label, key)
    return statistics.median(v) / 1048576 if v else float("nan")


def scale_tables(main_path, large_path, many_path, sizes_path, frames_path, cores, pack_path):
    main, large, many = read_runs(main_path), read_runs(large_path), read_runs(many_path)
    sizes = read_sizes(sizes_path)
    # The writers' interleaved rounds: medians of wall and CPU time per writer.
    packs = {}
    with open(pack_path) as f:
        for line in f:
            label, size, seconds, cpu, archive = line.split()
            packs.setdefault(label, []).append((int(size), float(seconds), float(cpu)))
    pack_med = {label: (v[0][0], statistics.median(x[1] for x in v), statistics.median(x[2] for x in v),
                        len(v)) for label, v in packs.items()}
    whole, _, _ = start_ratios(main, "launcher", "launcher_traced")
    b_inproc = med(main, "baseline", "inproc_unpack_s")
    u92 = unpacking(main, "launcher_traced")
    u1g = unpacking(large, "large_traced")
    rate92 = sizes["default"][3] / u92 / 1e6
    rate1g = sizes["large"][3] / u1g / 1e6
    ends(many, "many_traced")
    many_unpack = unpacking(many, "many_traced")
    many_delete = statistics.median(spans(many, "many_traced", "parent_cleaned", "parent_waited")
                                    or [float("nan")])
    least = med(many, "many_files", "files_write_s") + med(many, "many_files", "files_delete_s")
    print("| Target | Value | Target |")
    print("|---|---|---|")
    print(f"| 92 MB: unpacking (reader opened → last file written) / single-threaded baseline "
          f"(decoding and writes in one thread) | **{u92 / b_inproc:.2f}** ({ms(u92)} / {ms(b_inproc)} ms) "
          f"| ≤ 0.55 |")
    print(f"| 92 MB: whole run / (self-relaunch + baseline unpacking + deletion, own walk) "
          f"| **{whole[0]:.2f}** ({ms(whole[1])} / {ms(whole[2])} ms) | ≤ 1.0 |")
    print(f"| 1 GB: archive unpacked per second / the 92 MB application's "
          f"| **{rate1g / rate92:.2f}** ({rate1g:.0f} / {rate92:.0f} MB/s) | ≥ 0.9 |")
    print(f"| 1 GB: parent's peak private memory | **{mib(large, 'large_traced', 'parent_peak_pagefile'):.1f} MiB** "
          f"| ≤ 64 MB |")
    print(f"| {sizes['many'][3] / 1e6:.0f} MB in many small files: (unpacking + deletion) / the least program "
          f"that creates and writes them and deletes them with the same walk "
          f"| **{(many_unpack + many_delete) / least:.2f}** "
          f"({ms(many_unpack)} + {ms(many_delete)} / {ms(least)} ms) | ≤ 1.2 |")
    then = "before" if "before" in pack_med else "single"
    then_text = ("the earlier build's writer" if then == "before"
                 else "one frame with the library's own workers")
    print(f"| packing the 92 MB application: writer wall time / {then_text} (medians of "
          f"{pack_med['default'][3]} interleaved rounds) "
          f"| **{pack_med['default'][1] / pack_med[then][1]:.2f}** ({pack_med['default'][1]:.2f} / "
          f"{pack_med[then][1]:.2f} s) | ≤ 0.6 |")
    size_then = "before" if "before" in sizes else "two_frames"
    print(f"| payload size / {'the earlier build' if size_then == 'before' else 'the first name and one frame'}"
          f"'s | **{sizes['default'][0] / sizes[size_then][0]:.3f}** "
          f"({sizes['default'][0] / 1e6:.2f} / {sizes[size_then][0] / 1e6:.2f} MB) | ≤ 1.03 |")

    print()
    print(f"| Unpacking (ms, median; reader opened → last file written), by threads "
          f"({cores} processors) | 92 MB | 1 GB | many files |")
    print("|---|---|---|---|")
    counts = sorted({r["label"].split("_t")[1] for r in main if r.get("label", "").startswith("traced_t")},
                    key=int)
    for n in counts:
        print(f"| {n} thread{'s' if n != '1' else ''} | {ms(unpacking(main, 'traced_t' + n))} "
              f"| {ms(unpacking(large, 'large_t' + n))} | {ms(unpacking(many, 'many_t' + n))} |")
    print(f"| the launcher's own count | {ms(u92)} | {ms(u1g)} | {ms(many_unpack)} |")
    print(f"| single-threaded baseline (decoding and writes) | {ms(b_inproc)} "
          f"| {ms(med(large, 'large_baseline', 'inproc_unpack_s'))} | – |")
    print(f"| least program: creations and writes alone | – | – "
          f"| {ms(med(many, 'many_files', 'files_write_s'))} |")
    print(f"| deletion: the launcher's walk; many files: the launcher's walk / the least program's "
          f"walk / by name | "
          f"{ms(statistics.median(spans(main, 'launcher_traced', 'parent_cleaned', 'parent_waited') or [float('nan')]))} "
          f"| {ms(statistics.median(spans(large, 'large_traced', 'parent_cleaned', 'parent_waited') or [float('nan')]))} "
          f"| {ms(many_delete)} / {ms(med(many, 'many_files', 'files_delete_s'))} / "
          f"{ms(med(many, 'many_files', 'files_delete_by_name_s'))} |")

    frames = []
    with open(frames_path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 3:
                continue
            p = dict(tok.split("=", 1) for tok in parts[2:] if "=" in tok)
            p["app"] = parts[0]
            frames.append(p)
    if frames:
        print()
        print("| In process (bench_frames, ms, median of 5): decoding alone / decoding and writing "
              "| 92 MB | 1 GB | many files |")
        print("|---|---|---|---|")
        for asked in sorted({p["asked"] for p in frames}, key=lambda a: (a == "0", int(a))):
            cells = []
            for app in ("default", "large", "many"):
                hit = [p for p in frames if p["app"] == app and p["asked"] == asked]
                cells.append(f"{ms(float(hit[0]['decode_s']))} / {ms(float(hit[0]['unpack_s']))}"
                             if hit else "–")
            threads = [p["threads"] for p in frames if p["asked"] == asked][0]
            name = f"{threads} threads (the launcher's own count)" if asked == "0" else f"{threads} threads"
            print(f"| {name} | " + " | ".join(cells) + " |")

    print()
    print("| Memory (MiB, median) | Parent peak private | Parent peak working set | Parent working set while the application runs |")
    print("|---|---|---|---|")
    for runs, label, text in ((main, "launcher", "92 MB, frames"), (main, "launcher_single", "92 MB, one frame (read as a stream)"),
                              (large, "large_traced", "1 GB, frames"), (many, "many_traced", "many files, frames")):
        print(f"| {text} | {mib(runs, label, 'parent_peak_pagefile'):.1f} | {mib(runs, label, 'parent_peak_ws'):.1f} "
              f"| {mib(runs, label, 'parent_ws'):.1f} |")
    for n in counts:
        print(f"| 1 GB, {n} thread{'s' if n != '1' else ''} | {mib(large, 'large_t' + n, 'parent_peak_pagefile'):.1f} "
              f"| {mib(large, 'large_t' + n, 'parent_peak_ws'):.1f} | {mib(large, 'large_t' + n, 'parent_ws'):.1f} |")
    print(f"| cache mode, 92 MB, first start (the application's own process) "
          f"| {mib(main, 'cache_first', 'parent_peak_pagefile'):.1f} | {mib(main, 'cache_first', 'parent_peak_ws'):.1f} "
          f"| {mib(main, 'cache_first', 'child_ws'):.1f} |")

    print()
    print("| Writer, 92 MB application (medians of interleaved rounds) | Payload MB | Wall s | CPU s | Rounds |")
    print("|---|---|---|---|---|")
    for label, (size, seconds, cpu, rounds) in pack_med.items():
        print(f"| {label} | {size / 1e6:.2f} | {seconds:.2f} | {cpu:.2f} | {rounds} |")
    print()
    print("| Writer, one run each | Payload MB | Wall s | CPU s | MB/s of archive (wall) |")
    print("|---|---|---|---|---|")
    for label, (size, seconds, cpu, archive) in sizes.items():
        print(f"| {label} | {size / 1e6:.2f} | {seconds:.2f} | {cpu:.2f} | {archive / 1e6 / seconds:.0f} |")


if __name__ == "__main__":
    if len(sys.argv) == 9 and sys.argv[1] == "scale":
        scale_tables(*sys.argv[2:9])
    elif len(sys.argv) == 3 and sys.argv[1] == "main":
        main_tables(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "tune":
        tune_table(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 6 and sys.argv[1] == "cache":
        cache_tables(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
    elif len(sys.argv) == 4 and sys.argv[1] == "program":
        program_tables(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
