#!/usr/bin/env bash
# Renders one manual: Markdown -> HTML (pandoc, with the manuals' template)
# -> PDF (weasyprint, with the print CSS), then page images (pdftoppm) for
# reviewing the layout.
#
#   render.sh SOURCE.md OUTPUT.pdf PAGES_DIR STEM VERSION
#
# The programs are taken from PANDOC, WEASYPRINT and PDFTOPPM when set (the
# build passes the ones it found), else from PATH.
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: render.sh SOURCE.md OUTPUT.pdf PAGES_DIR STEM VERSION" >&2; exit 2; }
source_md=$1 output_pdf=$2 pages_dir=$3 stem=$4 version=$5
docs_dir=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
html="$work/$stem.html"
# Without a line width, tables carry no fixed column widths and are laid out
# by their contents.  The filter groups table rows for the page breaks.
"${PANDOC:-pandoc}" "$source_md" --from=markdown --to=html5 --standalone --toc --toc-depth=2 --columns=1000 \
  --lua-filter="$docs_dir/table-rows.lua" \
  --template="$docs_dir/manual-template.html" --metadata=version:"$version" --output="$html"
# Written into the work folder first, so a failed render never leaves a
# half-written PDF that the build would take as up to date.
"${WEASYPRINT:-weasyprint}" --stylesheet="$docs_dir/print.css" "$html" "$work/out.pdf"
mv "$work/out.pdf" "$output_pdf"

# Pages of an earlier, longer rendering must not linger beside the new ones.
mkdir -p "$pages_dir"
rm -f "$pages_dir/$stem"-*.png
"${PDFTOPPM:-pdftoppm}" -png -r 60 "$output_pdf" "$pages_dir/$stem"
