#!/usr/bin/env bash
# The Node.js that the project's scripts and its build run node and npm with: the one
# scripts/setup-node.sh fetched into .tools/node where the system's is too old, else the
# system's own. Sourced, it puts that Node.js first on PATH; run with a command, it runs
# the command so (the build's front-end step does, whatever shell runs the build).
qm_node_bin=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node/bin
if [ -x "$qm_node_bin/node" ]; then
  case "$PATH" in
    "$qm_node_bin:"*) ;;
    *) export PATH=$qm_node_bin:$PATH ;;
  esac
fi
unset qm_node_bin
if [ "${BASH_SOURCE[0]}" = "$0" ] && [ $# -gt 0 ]; then
  exec "$@"
fi
