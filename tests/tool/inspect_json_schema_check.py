#!/usr/bin/env python3
"""zentap inspect --json against its schema.

Records the bundled sample into asf, avi and qrf with the tool, damages
copies of them, adds files that cannot be inspected, and validates every
document the tool prints (one file at a time and all at once) against
tools/inspect/inspect.schema.json with an independent JSON Schema validator.
The summaries of the three recordings of one clip must agree.

usage: inspect_json_schema_check.py ZENTAP SCHEMA SAMPLES_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import jsonschema

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def inspect(zentap, paths):
    run = subprocess.run([zentap, "inspect", "--json", *paths], capture_output=True, text=True)
    try:
        document = json.loads(run.stdout)
    except json.JSONDecodeError as error:
        failures.append(f"inspect --json {paths}: not JSON ({error}): {run.stdout[:200]!r}")
        return run.returncode, None
    return run.returncode, document


def validate(validator, document, what):
    for error in validator.iter_errors(document):
        failures.append(f"{what}: {'/'.join(str(p) for p in error.absolute_path)}: {error.message}")


def main():
    zentap, schema_path, samples = sys.argv[1:4]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)

    work = tempfile.mkdtemp()
    try:
        recordings = []
        for container in ("asf", "avi", "qrf"):
            out = os.path.join(work, "sample." + container)
            subprocess.run([zentap, "record", os.path.join(samples, "sample.h264"), "--audio",
                            os.path.join(samples, "sample.wav"), "-o", out, "-q"], check=True)
            recordings.append(out)

        # Cut copies: each format then reports inconsistencies.
        damaged = []
        for path in recordings:
            cut = path.replace("sample.", "cut.")
            with open(path, "rb") as f:
                data = f.read()
            with open(cut, "wb") as f:
                f.write(data[: len(data) * 2 // 3])
            damaged.append(cut)
        unknown = os.path.join(work, "notes.txt")
        with open(unknown, "w", encoding="ascii") as f:
            f.write("not a recording\n")
        missing = os.path.join(work, "missing.avi")
        unreadable = [unknown, missing, work]

        summaries = {}
        for path in recordings:
            status, document = inspect(zentap, [path])
            check(status == 0, f"{path}: status {status}")
            if document is None:
                continue
            validate(validator, document, path)
            check(document.get("consistent") is True and document.get("error") is None, f"{path}: not consistent")
            check(sorted(s["name"] for s in document.get("streams", [])) == ["audio", "video"],
                  f"{path}: streams {[s.get('name') for s in document.get('streams', [])]}")
            summaries[document.get("format")] = document.get("summary", {})

        # One clip of 250 frames, a key frame each second, 80000 A-law bytes.
        for fmt, summary in summaries.items():
            for key, value in (("videoFrames", 250), ("keyFrames", 10), ("audioBytes", 80000),
                               ("width", 320), ("height", 240)):
                check(summary.get(key) == value, f"{fmt}: summary {key} is {summary.get(key)}, expected {value}")
            duration = summary.get("durationMs")
            check(isinstance(duration, int) and abs(duration - 10000) <= 40,
                  f"{fmt}: durationMs {duration}, expected 10000 within one frame")
        for fmt in ("asf", "avi"):
            check(summaries.get(fmt, {}).get("videoCodec") == "H.264", f"{fmt}: videoCodec")
            check(summaries.get(fmt, {}).get("audioCodec") == "A-law", f"{fmt}: audioCodec")
        check(sorted(summaries) == ["asf", "avi", "qrf"], f"summaries of {sorted(summaries)}")

        for path in damaged:
            status, document = inspect(zentap, [path])
            check(status == 1, f"{path}: status {status}, expected 1")
            if document is None:
                continue
            validate(validator, document, path)
            problems = document.get("problems", [])
            check(document.get("consistent") is False and len(problems) > 0, f"{path}: no problems reported")
            check(document.get("problemCount", 0) >= len(problems), f"{path}: problemCount below the list")
            fmt = document.get("format")
            check(all(p["code"].startswith(fmt + ".") for p in problems), f"{path}: codes {problems}")
            # Cut at two thirds: the whole frames before the cut, and the command that completes it.
            summary = document.get("summary", {})
            check(summary.get("cut") is True and 0 < summary.get("wholeFrames", 0) < 250,
                  f"{path}: cut {summary.get('cut')}, wholeFrames {summary.get('wholeFrames')}")
            check("zentap repair" in (summary.get("repair") or ""), f"{path}: repair {summary.get('repair')}")

        for path in unreadable:
            status, document = inspect(zentap, [path])
            check(status == 2, f"{path}: status {status}, expected 2")
            if document is None:
                continue
            validate(validator, document, path)
            check(document.get("consistent") is False and isinstance(document.get("error"), str),
                  f"{path}: no error in {document}")

        everything = recordings + damaged + unreadable
        status, documents = inspect(zentap, everything)
        check(status == 2, f"several files: status {status}, expected the worst, 2")
        if documents is not None:
            validate(validator, documents, "several files")
            check(isinstance(documents, list) and [d.get("file") for d in documents] == everything,
                  "several files: one report each, in order")
    finally:
        shutil.rmtree(work)

    for failure in failures:
        print("FAIL:", failure)
    print(f"inspect --json: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
