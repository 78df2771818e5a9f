#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The collection against the ecosystem's own checks, from Debian's packages:
# ansible-lint's production profile; ansible-test's validate-modules, run
# directly (its sanity wrapper wants pip and the network), where only the
# entries of tests/sanity/ignore-2.14.txt, each with its reason, may stand;
# and ansible-doc, which must read every module. Each release's own tools:
# a check that a release cannot run is left out, and says why.
#   ansible_checks.sh COLLECTION_DIR
set -uo pipefail
collection=$1
here=$(dirname "$0")
# shellcheck source=tests/checks.sh
source "$here/checks.sh"
validator=/usr/lib/python3/dist-packages/ansible_test/_util/controller/sanity/validate-modules
for command in ansible-lint ansible-doc /usr/bin/python3; do
  command -v "$command" >/dev/null || { echo "$command is missing: install ansible-lint, ansible-core" >&2; exit 1; }
done
[ -f "$validator/validate.py" ] || { echo "no validate-modules: install ansible-core" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/ansible_collections/zor/receipt
mkdir -p "$(dirname "$tree")"
cp -r "$collection" "$tree"
export HOME=$work ANSIBLE_COLLECTIONS_PATH=$work ANSIBLE_LOCAL_TEMP=$work/tmp
version=$(sed -n 's/^version: //p' "$tree/galaxy.yml")
modules=$(cd "$tree" && ls plugins/modules/*.py)

lint_options=(--offline --nocolor --profile production)
(cd "$tree" && ansible-lint "${lint_options[@]}") >"$work/lint.log" 2>&1
lint=$?
if [ "$lint" != 0 ] && grep -q 'meta-runtime\[unsupported-version\]' "$work/lint.log"; then
  echo "ansible-lint: meta-runtime[unsupported-version] left out: the collection supports Debian 12's" \
    "ansible-core 2.14, which this ansible-lint no longer counts as supported"
  (cd "$tree" && ansible-lint "${lint_options[@]}" --skip-list 'meta-runtime[unsupported-version]') >"$work/lint.log" 2>&1
  lint=$?
fi
check "ansible-lint's production profile finds nothing" same "$lint" 0
[ "$lint" = 0 ] || cat "$work/lint.log"

# shellcheck disable=SC2086
(cd "$tree" && PYTHONPATH="$validator:$work" /usr/bin/python3 "$validator/validate.py" \
  --collection ansible_collections/zor/receipt --collection-version "$version" --arg-spec \
  --format json --output "$work/validate.json" $modules) 2>"$work/validate.err"
if grep -q "No module named 'antsibull_docs_parser'" "$work/validate.err"; then
  echo "validate-modules left out: it needs antsibull_docs_parser, which this release does not package"
else
/usr/bin/python3 - "$work/validate.json" "$tree/tests/sanity/ignore-2.14.txt" >"$work/left" <<'PY'
import json, sys
found = json.load(open(sys.argv[1]))
ignored = {}
for line in open(sys.argv[2]):
    entry, _, reason = line.partition('#')
    if entry.strip():
        path, check = entry.split()
        ignored[(path, check)] = reason.strip()
for path, report in sorted(found.items()):
    for error in report['errors']:
        key = (path, 'validate-modules:' + error['code'])
        if key not in ignored:
            print('%s: %s: %s' % (path, error['code'], error['msg']))
for (path, check), reason in sorted(ignored.items()):
    if not reason:
        print('%s %s: ignored without a reason' % (path, check))
PY
check "validate-modules reports nothing but what the ignore file names, with a reason" same "$(cat "$work/left")" ""
check "and ran on every module" same "$(/usr/bin/python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))))' "$work/validate.json")" "$(wc -w <<<"$modules")"
fi

# What ansible-doc reads of each module, as JSON: its text differs from one
# ansible-core to the next.
for module in $modules; do
  name=$(basename "$module" .py)
  ansible-doc --json "zor.receipt.$name" >"$work/doc.json" 2>"$work/doc.err"
  doc_has() {
    /usr/bin/python3 -c 'import json, sys; d = json.load(open(sys.argv[1]))[sys.argv[2]]; sys.exit(0 if eval(sys.argv[3]) else 1)' \
      "$work/doc.json" "zor.receipt.$name" "$1" 2>/dev/null
  }
  check "ansible-doc reads $name" doc_has 'd["doc"]["module"] == sys.argv[2].split(".")[-1] and d["doc"]["short_description"]'
  check "with its examples" doc_has '"zor.receipt." in d["examples"]'
  check "and what it returns" doc_has 'd["return"]'
done
check "the changelog is in antsibull-changelog's form, with this version" \
  /usr/bin/python3 -c "import sys, yaml; c = yaml.safe_load(open(sys.argv[1])); sys.exit(0 if '$version' in c['releases'] else 1)" "$tree/changelogs/changelog.yaml"
finish
