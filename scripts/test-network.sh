#!/usr/bin/env bash
# Builds the example app's programs as scripts/example.sh does (into build-example/app, the quick
# start among them) and starts qor_test_network: the simulated ad network on loopback, which
# prints the deployment variables to export and "ready", serves until SIGINT or SIGTERM, then
# prints what the apps sent. Takes what scripts/example.sh takes.
set -euo pipefail
QOR_EXAMPLE_RUN=qor_test_network exec bash "$(dirname "$0")/example.sh" "$@"
