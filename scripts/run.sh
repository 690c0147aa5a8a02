#!/usr/bin/env bash
# The main job: builds the service, makes a demo installation with two folders of
# invoice PDFs and XMLs in demo/, installs and starts the service under the service
# manager, shows the activity log and the catalogues, adds an invoice and finds it,
# then stops the service.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh

build=${BUILD_DIR:-build-run}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BUILD_TESTS=OFF -DVELTRANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target Veltrane vsc veltrane-setup PdfTextKit make-invoices catalogue-count
bin=$root/$build/bin

demo=$root/demo
service="Pella Vox Indexing Service"
# The demo keeps the service manager's database, its run-time files and the registry
# to itself, so it needs no root and leaves the machine's own settings alone.
export VELTRANE_SVC_DB=$demo/services VELTRANE_SVC_RUN=$demo/run VELTRANE_REGISTRY_ROOT=$demo/registry

if [ -d "$demo" ]; then
  "$bin/vsc" stop "$service" >/dev/null 2>&1 || true
  rm -rf "$demo"
fi
mkdir -p "$demo/program" "$demo/services" "$demo/run" "$demo/registry"

# Two folders, each with an archive tree (sub-folders by document type) and invoices.
for folder in ACME BRAVO; do
  "$bin/make-invoices" "$demo/data/$folder/Archive/Purchases" 4 --prefix "$folder-P"
  "$bin/make-invoices" "$demo/data/$folder/Archive/Sales" 3 --prefix "$folder-S"
  mkdir -p "$demo/data/$folder/Archive/Originals" "$demo/data/$folder/Archive/Processing" "$demo/data/$folder/Scanning"
done
folders_list="$demo/data/Pellavox Folders.xml"
cat >"$folders_list" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Folders>
  <Folder><Reference>ACME</Reference><Name>Acme Trading</Name>
    <ArchivePath>$demo/data/ACME/Archive</ArchivePath><ProcessingPath>$demo/data/ACME/Archive/Processing</ProcessingPath><ScanningPath>$demo/data/ACME/Scanning</ScanningPath>
    <Catalogue><UseMIS>TRUE</UseMIS></Catalogue></Folder>
  <Folder><Reference>BRAVO</Reference><Name>Bravo Logistics</Name>
    <ArchivePath>$demo/data/BRAVO/Archive</ArchivePath><ProcessingPath>$demo/data/BRAVO/Archive/Processing</ProcessingPath><ScanningPath>$demo/data/BRAVO/Scanning</ScanningPath>
    <Catalogue><UseMIS>TRUE</UseMIS></Catalogue></Folder>
</Folders>
XML
cat >"$demo/program/VeltraneConfig.xml" <<XML
<PXIndexingConfig><PathFoldersList>$folders_list</PathFoldersList><PathCatalogues>FOLDER_ARCHIVE_PATH</PathCatalogues><PathLogs></PathLogs><Priority>MEDIUM</Priority><DisableMonitoring>FALSE</DisableMonitoring></PXIndexingConfig>
XML

bash scripts/install-service.sh "$bin" "$demo/program" "$folders_list"
log=$demo/program/PXIndexing.log

stop_service() {
  # As the applet does: the stop marker first, so the scheduled work ends at once.
  echo stop >>"$demo/program/_stop_"
  "$bin/vsc" stop "$service" >/dev/null 2>&1 || true
  for _ in $(seq 1 120); do
    "$bin/vsc" query "$service" 2>/dev/null | grep -q 'STATE *: *1 ' && return 0
    sleep 1
  done
  echo "the service did not stop" >&2
}
trap stop_service EXIT

"$bin/vsc" start "$service" >/dev/null
echo "service started; waiting for both folders (the service pauses 20 s after each folder start)"
for _ in $(seq 1 180); do
  if grep -q "starting monitoring for folder Acme Trading" "$log" 2>/dev/null &&
     grep -q "starting monitoring for folder Bravo Logistics" "$log" 2>/dev/null; then
    break
  fi
  sleep 1
done

echo; echo "== activity log ($log)"
tr -d '\r' <"$log"
echo; echo "== catalogues"
for folder in ACME BRAVO; do
  printf '%-6s ' "$folder"
  "$bin/catalogue-count" "$demo/data/$folder/Archive/Catalogue_IS/$folder"
done

echo; echo "== a new invoice in ACME"
"$bin/make-invoices" "$demo/data/ACME/Archive/Purchases" 1 --prefix ACME-NEW --text "Zanzibar shipment"
found=0
for _ in $(seq 1 60); do
  if "$bin/catalogue-count" "$demo/data/ACME/Archive/Catalogue_IS/ACME" "zanzibar" | grep -q 'ACME-NEW'; then
    found=1
    break
  fi
  sleep 1
done
"$bin/catalogue-count" "$demo/data/ACME/Archive/Catalogue_IS/ACME" "zanzibar"
[ $found -eq 1 ] || { echo "the new invoice was not found" >&2; exit 1; }

echo; echo "== stopping"
trap - EXIT
stop_service
tr -d '\r' <"$log" | tail -n 3
