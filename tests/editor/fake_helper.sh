#!/bin/sh
# Stands in for the editor helper: posts "tevlo.ready" as a page would, and
# answers the hello with one parameter edit. Leaves when its channel ends.
# With "exit" as the page folder it ends at once instead.

[ "$5" = "exit" ] && exit 0
printf 'm {"type":"tevlo.ready"}\n' >&3
while IFS= read -r line <&3; do
  case "$line" in
    *'"type":"tevlo.hello"'*)
      printf 'm {"type":"tevlo.setParam","path":"band1.freq","value":1000}\n' >&3 ;;
  esac
done
