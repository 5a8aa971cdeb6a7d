#!/bin/sh
# Runs every benchmark against the build in $1 (default: build).
set -eu
build=${1:-build}
here=$(dirname "$0")
"$here/obsfix_throughput.sh" "$build"
"$build/bench/obsfix_loops" "$build/obsfix/obsfix"
"$here/obsfix_check.sh" "$build"
"$here/obsfix_shards.sh" "$build"
"$here/hdrtweak_growth.sh" "$build"
"$here/hdrtweak_peers.sh" "$build"
"$here/hdrtweak_apply.sh" "$build"
"$here/hdrtweak_verify.sh" "$build"
"$here/hdrtweak_diff.sh" "$build"
"$here/gzip_edit.sh" "$build"
"$here/gzip_table.sh" "$build"
"$here/header_checksum.sh" "$build"
"$build/bench/mycommon_bench"
