#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks it as a packager would: the files and their
# places, manual pages that render without warnings, valid desktop and AppStream files, and the
# bash completion answering.
#   install_test.sh BUILD_DIR SCRATCH WITH_QT(0|1)
set -euo pipefail
build=$1 scratch=$2 with_qt=$3
rm -rf "$scratch"
cmake --install "$build" --prefix "$scratch/usr" >/dev/null
cd "$scratch/usr"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect=(bin/trelvan-cli bin/trelvan-vdisk libexec/trelvan/trelvan-decoder
  share/bash-completion/completions/trelvan-cli
  share/doc/trelvan-cli/README.md share/doc/trelvan-cli/cli.md
  share/doc/trelvan-cli/virtual-drives.md share/doc/trelvan-cli/real-drives.md
  share/doc/trelvan-cli/copyright share/doc/trelvan-cli/changelog.gz lib/udev/rules.d/70-trelvan.rules)
pages=(trelvan-cli trelvan-vdisk)
if [ "$with_qt" = 1 ]; then
  expect+=(bin/trelvan share/applications/trelvan.desktop
    share/icons/hicolor/scalable/apps/trelvan.svg share/metainfo/org.trelvan.trelvan.metainfo.xml
    share/doc/trelvan/desktop.md share/doc/trelvan/copyright share/doc/trelvan/changelog.gz
    share/mime/packages/trelvan.xml)
  pages+=(trelvan)
fi
for f in "${expect[@]}"; do [ -f "$f" ] || fail "not installed: $f"; done
for p in bin/*; do [ -x "$p" ] || fail "not executable: $p"; done

if command -v man >/dev/null && [ -d share/man/man1 ]; then
  for page in "${pages[@]}"; do
    file=share/man/man1/$page.1.gz
    [ -f "$file" ] || { fail "no manual page $file"; continue; }
    warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "man $page: $warnings"
    MANWIDTH=80 man -l "$file" 2>/dev/null | grep "^NAME" >/dev/null || fail "man $page renders no NAME"
  done
else
  echo "manual pages not checked (no man, or built without scdoc)"
fi

if [ "$with_qt" = 1 ]; then
  if command -v desktop-file-validate >/dev/null; then
    out=$(desktop-file-validate share/applications/trelvan.desktop 2>&1) || fail "desktop file: $out"
    [ -z "$out" ] || fail "desktop file: $out"
  fi
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --pedantic share/metainfo/org.trelvan.trelvan.metainfo.xml \
      >/dev/null 2>&1 || fail "metainfo: $(appstreamcli validate --no-net share/metainfo/*.xml 2>&1)"
  fi
fi

# The image types: every type the desktop entry opens is known once the system's types and
# ours are compiled together, and the endings and first bytes lead to ours.
if [ "$with_qt" = 1 ] && command -v update-mime-database >/dev/null &&
  [ -f /usr/share/mime/packages/freedesktop.org.xml ]; then
  mime=$scratch/mime
  mkdir -p "$mime/packages"
  cp /usr/share/mime/packages/freedesktop.org.xml share/mime/packages/trelvan.xml "$mime/packages/"
  out=$(update-mime-database -V "$mime" 2>&1 | grep -iE 'warn|error|invalid' || true)
  [ -z "$out" ] || fail "update-mime-database: $out"
  types=$(sed -n 's/^MimeType=//p' share/applications/trelvan.desktop | tr ';' '\n' | sed '/^$/d')
  [ -n "$types" ] || fail "the desktop entry names no MimeType"
  for type in $types; do
    grep -qx "$type" "$mime/types" || fail "the desktop entry's $type is no known type"
  done
  for pair in ima:application/x-raw-floppy-disk-image img:application/x-raw-disk-image \
    imd:application/x-imagedisk td0:application/x-teledisk cqm:application/x-copyqm; do
    grep -q ":${pair#*:}:\*\.${pair%%:*}$" "$mime/globs2" || fail "*.${pair%%:*} is not ${pair#*:}"
    grep -qx "${pair#*:}" <<<"$types" || fail "the desktop entry does not open ${pair#*:}"
  done
  for magic in 'IMD :application/x-imagedisk' 'TD:application/x-teledisk' 'CQ:application/x-copyqm'; do
    grep -aq "${magic#*:}" "$mime/magic" || fail "no first bytes lead to ${magic#*:}"
  done
fi

# The completion, as bash would call it for `trelvan-cli co<Tab>` and `--verify <Tab>`.
if [ -f /usr/share/bash-completion/bash_completion ]; then
  complete_words() {
    bash -c 'source /usr/share/bash-completion/bash_completion
      source "$1"; shift
      COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
      COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
      _trelvan_cli trelvan-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      printf "%s\n" "${COMPREPLY[@]}"' _ share/bash-completion/completions/trelvan-cli "$@"
  }
  [ "$(complete_words trelvan-cli co | sort | tr '\n' ' ')" = "compare convert copy " ] ||
    fail "completion of 'co': $(complete_words trelvan-cli co | tr '\n' ' ')"
  [ "$(complete_words trelvan-cli read --verify '' | sort | tr '\n' ' ')" = "extended none standard " ] ||
    fail "completion of --verify: $(complete_words trelvan-cli read --verify '' | tr '\n' ' ')"
else
  echo "bash completion not checked (bash-completion is not installed)"
fi

# Every option the program's help names is offered by the completion and told by its page.
completion=share/bash-completion/completions/trelvan-cli
page=share/man/man1/trelvan-cli.1.gz
for option in $(bin/trelvan-cli --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$option\b" "$completion" || fail "the completion does not offer $option"
  if [ -f "$page" ]; then
    zcat "$page" | grep -qF -- "\\fB$option\\fR" || fail "the manual page does not tell $option"
  fi
done

bin/trelvan-cli --version | grep '^trelvan-cli ' >/dev/null || fail "installed trelvan-cli --version"

# The installed program starts the decoder installed beside it, not the build tree's.
if command -v gzip >/dev/null; then
  head -c 2048 /dev/zero | gzip >"$scratch/zeros.img.gz"
  said=$(bin/trelvan-cli info "$scratch/zeros.img.gz" 2>&1 || true)
  grep -q 'a gzip file' <<<"$said" || fail "installed decoder: $said"
  mv libexec/trelvan/trelvan-decoder "$scratch/decoder"
  printf '#!/bin/sh\nexit 1\n' >libexec/trelvan/trelvan-decoder
  chmod +x libexec/trelvan/trelvan-decoder
  said=$(bin/trelvan-cli info "$scratch/zeros.img.gz" 2>&1 || true)
  grep -q 'its decoder failed' <<<"$said" || fail "not the installed decoder: $said"
  mv "$scratch/decoder" libexec/trelvan/trelvan-decoder
fi
[ "$failures" = 0 ] && echo "install tree complete"
exit $((failures > 0))
