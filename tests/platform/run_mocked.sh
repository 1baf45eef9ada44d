#!/bin/sh
# Runs a test program under umockdev's preload, which sends what it reads of /sys and /dev to
# the test bed the program makes. In an AddressSanitizer build the preload comes before the
# sanitizer's runtime on purpose, so its check of the library order is turned off.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" exec umockdev-wrapper "$@"
