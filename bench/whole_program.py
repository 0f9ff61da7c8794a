#!/usr/bin/env python3
"""Whole-program timings of plantscatter-cli against the floors it is measured by.

The floor of a job is the time to decode the same map to 8-bit RGBA with libpng's simplified
API (floor_decode) plus the time to write as many bytes as the job's output with one large
write (floor_write). The inflate floor is the time ISA-L takes to inflate the map's image
data into a reused buffer (floor_inflate): the limit of reading the map at all. All are
timed as whole processes, like plantscatter-cli itself. Each time is the median of several
runs; peak memory is the process's maximum resident set size.

Maps: the generated maps of each side, and at 8192 also one shaped like a painted map
(soft edges, noise, zlib level 6 with adaptive filtering).

Usage: whole_program.py BUILD_DIR [--sides 2048,8192,16384] [--runs N] [--check]
With --check the exit status is 1 when a target is missed.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1 << 20


def run_timed(command):
    """Runs command; returns (seconds, peak resident bytes). Raises on failure.

    The peak comes from GNU time: a child forked from this Python process would count the
    interpreter's own pages in its maximum resident set size."""
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    lines = result.stderr.decode(errors="replace").strip().splitlines()
    if result.returncode != 0 or not lines:
        raise RuntimeError(f"{' '.join(command)} failed ({result.returncode}): {lines}")
    return seconds, int(lines[-1]) * 1024


def interleaved(commands, runs, cleanup=None):
    """Runs each of the named commands once a round, in turn, for `runs` rounds; returns
    {name: (median seconds, peak bytes)}. The machine's speed drifts (other guests on the
    host, its caches): commands compared with each other are timed side by side, so that a
    slow stretch falls on all of them alike instead of on one."""
    times = {name: [] for name in commands}
    peaks = {name: 0 for name in commands}
    for _ in range(runs):
        for name, command in commands.items():
            seconds, peak = run_timed(command)
            times[name].append(seconds)
            peaks[name] = max(peaks[name], peak)
            if cleanup:
                cleanup()
    return {name: (statistics.median(times[name]), peaks[name]) for name in commands}



def workloads(side):
    """(name, counts) per workload; type 10 is the map's rare type (0.01 % of the pixels)."""
    rare_available = side * side // 10000  # about 0.01 %
    each = [f"{t}=1000" for t in range(1, 10)]
    each.append(f"10={min(1000, int(rare_available * 0.9))}")
    million = [f"{t}={111111 if t < 9 else 1000000 - 8 * 111111}" for t in range(1, 10)]
    return [
        ("1,000 of each type", each),
        ("100,000 of one type + 50 rare", ["7=100000", "10=50"]),
        ("1,000,000 in all", million),
    ]


SPACING_SIDE = 8192
SPACING_MEMORY_LIMIT = 256 * MIB


def spacing_jobs(side):
    """(name, counts, spacings, plain counts, target) for the spacing rows; the plain counts
    with no spacing are what each is measured against. The count of the 90 % job is learned
    from the refusal of a far too large count (see learn_room)."""
    each = workloads(side)[0][1]
    spread = [f"{t}={round((t - 1) * 20 / 9, 2)}" for t in range(1, 11)]
    return [
        ("100,000 of one type, spacing 6", ["7=100000", "10=50"], ["7=6"],
         ["7=100000", "10=50"], 1.5),
        ("90 % of the room at spacing 6", None, ["7=6"], None, 4.0),
        ("1,000 of each type, spacings 0 to 20", each, spread, each, 1.5),
    ]


def learn_room(cli, map_path, type_id, spacing):
    """How many plants of the type greedy placement fits at the spacing, from the refusal of
    a count far beyond it."""
    result = subprocess.run([cli, map_path, "--count", f"{type_id}=2000000", "--spacing",
                             f"{type_id}={spacing}", "--seed", "1", "--output", os.devnull],
                            capture_output=True, text=True)
    marker = "only "
    at = result.stderr.find(marker)
    if result.returncode != 1 or at < 0:
        raise RuntimeError(f"expected a refusal naming how many fit: {result.stderr!r}")
    return int(result.stderr[at + len(marker):].split()[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--sides", default="2048,8192,16384")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()

    bench = os.path.join(args.build_dir, "bench")
    cli = os.path.join(args.build_dir, "cli", "plantscatter-cli")
    maps_dir = os.path.join(tempfile.gettempdir(), "plantscatter_bench_maps")
    os.makedirs(maps_dir, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="plantscatter_whole_")
    out_file = os.path.join(scratch, "out_export.inc")
    floor_file = os.path.join(scratch, "floor.bin")

    def remove_outputs():
        for path in (out_file, floor_file, os.path.join(scratch, "marked.png")):
            if os.path.exists(path):
                os.remove(path)

    # What the program holds before it reads a map: code, libraries, the C++ runtime.
    _, baseline = run_timed([cli, "--help"])
    rows = []
    floor_rows = []
    inflate_rows = []
    missed = []
    cli_times = {}
    window_rows = []
    spacing_rows = []
    window_bench = os.path.join(bench, "window_bench")
    maps = []
    for side in [int(s) for s in args.sides.split(",")]:
        maps.append((f"{side}x{side}", side, f"map_{side}x{side}_rare100.png", [str(side)] * 2))
        if side == 8192:
            maps.append((f"{side} painted", side, f"painted_{side}x{side}.png",
                         [str(side)] * 2 + ["painted"]))
    inflate_tool = os.path.join(bench, "floor_inflate")
    for label, side, file_name, generator_args in maps:
        map_path = os.path.join(maps_dir, file_name)
        if not os.path.exists(map_path):
            print(f"generating {map_path} ...", file=sys.stderr)
            subprocess.run([os.path.join(bench, "make_bench_map"), map_path + ".part"]
                           + generator_args, check=True)
            os.rename(map_path + ".part", map_path)
        # Every command of the map is timed in the same rounds: the floors, each workload
        # with and without --marked-map, and a plain write of each workload's output size
        # (learned from one run, which also brings the map into the page cache).
        marked = os.path.join(scratch, "marked.png")
        commands = {"decode floor": [os.path.join(bench, "floor_decode"), map_path]}
        if os.path.exists(inflate_tool):
            commands["inflate floor"] = [inflate_tool, map_path]
        jobs = []
        for name, counts in workloads(side):
            plants = sum(int(c.split("=")[1]) for c in counts)
            command = [cli, map_path, "--quiet", "--seed", "1", "--output", out_file]
            for c in counts:
                command += ["--count", c]
            run_timed(command)
            size = os.path.getsize(out_file)
            remove_outputs()
            commands[name] = command
            commands[name + ", marked"] = command + ["--marked-map", marked]
            commands[name + ", write floor"] = [os.path.join(bench, "floor_write"), floor_file,
                                                str(size)]
            jobs.append((name, plants))
        timed = interleaved(commands, args.runs, remove_outputs)
        decode_floor = timed["decode floor"][0]
        inflate_floor = timed["inflate floor"][0] if "inflate floor" in timed else None
        if inflate_floor is not None:
            floor_rows.append((label, os.path.getsize(map_path), decode_floor, inflate_floor))
        for name, plants in jobs:
            ours, peak = timed[name]
            cli_times[(label, name)] = ours
            floor = decode_floor + timed[name + ", write floor"][0]
            ratio = ours / floor
            # Targets against the libpng floor: reading the map at nearly the speed of
            # inflating it leaves 0.30 of it for 1,000 plants a type and 0.45 for a million
            # (with their writing) on the large maps; small maps and the other workload keep
            # the earlier targets.
            limit = 1.10 if side <= 2048 else 1.0
            if side >= 8192 and name == "1,000 of each type":
                limit = 0.30
            elif side >= 8192 and name == "1,000,000 in all":
                limit = 0.45
            memory_limit = 64 * MIB + 64 * plants
            rows.append((label, name, floor, ours, ratio, limit, peak, memory_limit))
            if ratio > limit:
                missed.append(f"{label} {name}: time ratio {ratio:.2f} > {limit}")
            if peak > memory_limit:
                missed.append(f"{label} {name}: peak {peak / MIB:.0f} MiB > "
                              f"{memory_limit / MIB:.0f} MiB")
            if inflate_floor is not None and side >= 8192 and name == "1,000 of each type":
                inflate_ratio = ours / inflate_floor
                inflate_rows.append((label, name, inflate_floor, ours, inflate_ratio))
                if inflate_ratio > 2.0:
                    missed.append(f"{label} {name}: {inflate_ratio:.2f} x the inflate floor > 2.0")

            # With --marked-map the picture is held whole: at most the decoded picture plus
            # 10 %, or the streamed allowance where that is larger (small maps).
            ours, peak = timed[name + ", marked"]
            memory_limit = max(int(side * side * 4 * 1.1), memory_limit)
            rows.append((label, name + ", marked", decode_floor, ours,
                         ours / decode_floor, None, peak, memory_limit))
            if peak > memory_limit:
                missed.append(f"{label} {name} --marked-map: peak {peak / MIB:.0f} MiB > "
                              f"{memory_limit / MIB:.0f} MiB")

        # Spacing: each spaced job against the same counts without spacing, streamed.
        if side == SPACING_SIDE and label == f"{side}x{side}":
            for name, counts, spacings, plain, target in spacing_jobs(side):
                if counts is None:
                    room = learn_room(cli, map_path, 7, 6)
                    counts = plain = [f"7={room * 9 // 10}"]
                    name += f" ({room * 9 // 10:,} of {room:,})"
                base = [cli, map_path, "--quiet", "--seed", "1", "--output", out_file]
                plain_command = base + [a for c in plain for a in ("--count", c)]
                spaced_command = base + [a for c in counts for a in ("--count", c)]
                spaced_command += [a for d in spacings for a in ("--spacing", d)]
                # These jobs take a fraction of a second: more rounds steady the medians.
                timed = interleaved({"plain": plain_command, "spaced": spaced_command},
                                    max(args.runs, 7), remove_outputs)
                without = timed["plain"][0]
                with_spacing, peak = timed["spaced"]
                ratio = with_spacing / without
                spacing_rows.append((f"{side}x{side}", name, without, with_spacing, ratio, target,
                                     peak))
                if ratio > target:
                    missed.append(f"{side} {name}: {ratio:.2f} x the time without spacing"
                                  f" > {target}")
                if peak > SPACING_MEMORY_LIMIT:
                    missed.append(f"{side} {name}: peak {peak / MIB:.0f} MiB >"
                                  f" {SPACING_MEMORY_LIMIT / MIB:.0f} MiB")

        # The window: loading the map until the preview is drawn, against the decode floor;
        # placing a million plants and writing the file, against the command line's whole job.
        if os.path.exists(window_bench):
            name, counts = workloads(side)[2]
            loads, processes = [], []
            for _ in range(args.runs):
                result = subprocess.run([window_bench, map_path] + counts, check=True,
                                        capture_output=True, text=True)
                values = dict(line.split() for line in result.stdout.splitlines())
                loads.append(float(values["load_seconds"]))
                processes.append(float(values["process_seconds"]))
            load = statistics.median(loads)
            process = statistics.median(processes)
            cli_seconds = cli_times[(label, name)]
            load_limit = 0.40 if side == 8192 else 1.3
            window_rows.append((label, "load and show", decode_floor, load,
                                load / decode_floor, f"<={load_limit:.2f}"))
            window_rows.append((label, "process " + name, cli_seconds, process,
                                process / cli_seconds,
                                "<1.5"))
            if load / decode_floor > load_limit:
                missed.append(f"{label} window load: ratio {load / decode_floor:.2f} > "
                              f"{load_limit}")
            if process / cli_seconds >= 1.5:
                missed.append(f"{label} window processing: ratio {process / cli_seconds:.2f}"
                              " >= 1.5")

    # Export writing: a million plants written to a file, against one large write of the
    # same number of bytes (Google Benchmark, bench/export_bench.cpp). Writes into the page
    # cache vary from run to run with the disk's state and the machine's load, so the
    # repetitions of the three are shuffled together and the medians compared.
    result = subprocess.run([os.path.join(bench, "core_bench"),
                             "--benchmark_filter=BM_ExportToFile|BM_PlainWriteOfTheSameSize/0",
                             "--benchmark_format=json", "--benchmark_repetitions=9",
                             "--benchmark_enable_random_interleaving=true",
                             "--benchmark_report_aggregates_only=true"],
                            check=True, capture_output=True, text=True)
    speeds = {b["run_name"]: b["bytes_per_second"] for b in json.loads(result.stdout)["benchmarks"]
              if b.get("aggregate_name") == "median"}
    plain = speeds["BM_PlainWriteOfTheSameSize/0/real_time"]
    export_rows = [(name, speed / plain) for name, speed in speeds.items() if "Export" in name]
    for name, ratio in export_rows:
        if ratio < 0.8:
            missed.append(f"{name}: {ratio:.2f} of a plain write's speed < 0.8")

    print(f"{'map':<14} {'workload':<40} {'floor s':>8} {'ours s':>8} {'ratio':>6} {'target':>7}"
          f" {'peak MiB':>9} {'limit MiB':>10}")
    for m, name, floor, ours, ratio, limit, peak, memory_limit in rows:
        target = f"<={limit:.2f}" if limit else "-"
        print(f"{m:<14} {name:<40} {floor:8.3f} {ours:8.3f} {ratio:6.2f} {target:>7}"
              f" {peak / MIB:9.1f} {memory_limit / MIB:10.1f}")
    if spacing_rows:
        print(f"\n{'spacing':<12} {'workload':<52} {'plain s':>8} {'spaced s':>8} {'ratio':>6}"
              f" {'target':>7} {'peak MiB':>9} {'limit MiB':>10}")
        for m, name, without, with_spacing, ratio, target, peak in spacing_rows:
            print(f"{m:<12} {name:<52} {without:8.3f} {with_spacing:8.3f} {ratio:6.2f}"
                  f" {'<=' + format(target, '.1f'):>7} {peak / MIB:9.1f}"
                  f" {SPACING_MEMORY_LIMIT / MIB:10.1f}")
        print("each spaced job against the same counts without spacing; the 90 % job asks for"
              " 90 % of\nwhat greedy placement fits, learned from the refusal of a far larger"
              " count.")
    if floor_rows:
        print(f"\n{'map':<14} {'file MiB':>9} {'libpng decode s':>16} {'ISA-L inflate s':>16}")
        for label, size, decode_floor, inflate_floor in floor_rows:
            print(f"{label:<14} {size / MIB:9.1f} {decode_floor:16.3f} {inflate_floor:16.3f}")
        print(f"\n{'map':<14} {'workload':<40} {'inflate s':>9} {'ours s':>8} {'ratio':>6}"
              f" {'target':>7}")
        for label, name, inflate_floor, ours, ratio in inflate_rows:
            print(f"{label:<14} {name:<40} {inflate_floor:9.3f} {ours:8.3f} {ratio:6.2f}"
                  f" {'<=2.00':>7}")
    if window_rows:
        print(f"\n{'window':<14} {'job':<40} {'against':>8} {'ours s':>8} {'ratio':>6}"
              f" {'target':>7}")
        for m, job, against, ours, ratio, limit in window_rows:
            print(f"{m:<14} {job:<40} {against:8.3f} {ours:8.3f} {ratio:6.2f} {limit:>7}")
        print("the window's load is measured against the decode floor, its processing against"
              " the command\nline's whole job (decode included) with the same counts.")
    print(f"\nexport writing, 1,000,000 plants, against one write() of the same bytes"
          f" ({plain / MIB:.0f} MiB/s):")
    for name, ratio in export_rows:
        print(f"  {name:<40} {ratio:6.2f} x  (target >= 0.80)")
    print(f"\nfloor: decoding with libpng's simplified API plus one large write of the output's"
          f" size;\nfor marked rows the decode alone (no time target). Memory limit: 64 MiB +"
          f" 64 B a plant\nstreamed; with --marked-map the larger of the picture + 10 % and that."
          f" The program's\nown baseline (its peak for --help) is {baseline / MIB:.1f} MiB.")
    os.rmdir(scratch)
    if missed:
        print("\nmissed:\n  " + "\n  ".join(missed))
    else:
        print("\nevery target holds")
    return 1 if (missed and args.check) else 0


if __name__ == "__main__":
    sys.exit(main())
