#!/usr/bin/env bash
# tools/install.sh --uninstall in a made-up home: the bundle and the installed model go, the user's presets,
# settings, separation times and own models stay, and the report names where each of those is.
set -uo pipefail

source="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/vt-uninstall-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0
check() {
    if ! eval "$2"; then
        echo "FAILED: $1"
        failures=$((failures + 1))
    fi
}

# Both spellings of the configuration folder: the default, and an absolute XDG_CONFIG_HOME elsewhere.
for configHome in "" "$scratch/elsewhere"; do
    home="$scratch/home"
    rm -rf "$home" "$scratch/elsewhere"
    config="${configHome:-$home/.config}"
    app="$config/Ravedavev/Vizidazozi"
    mkdir -p "$home/.vst3/Vizidazozi.vst3/Contents/x86_64-linux" "$app/Models"
    touch "$home/.vst3/Vizidazozi.vst3/Contents/x86_64-linux/Vizidazozi.so" "$home/.vst3/Other.vst3" \
        "$app/Models/VizidazoziStems.onnx" "$app/Models/VizidazoziStems.onnx.part" "$app/Models/Mine.onnx" \
        "$app/Glass pad.vtpreset" "$app/SeparationTimes.txt" "$config/Ravedavev/Vizidazozi.settings"

    report="$(HOME="$home" XDG_CONFIG_HOME="$configHome" "$source/tools/install.sh" --uninstall 2>&1)"
    status=$?
    where="config '${configHome:-unset}'"
    check "$where: the uninstall failed ($status): $report" '[ "$status" -eq 0 ]'
    check "$where: the bundle is still there" '[ ! -e "$home/.vst3/Vizidazozi.vst3" ]'
    check "$where: the installed model is still there" '[ ! -e "$app/Models/VizidazoziStems.onnx" ]'
    check "$where: a half-copied model is still there" '[ ! -e "$app/Models/VizidazoziStems.onnx.part" ]'
    for kept in "$home/.vst3/Other.vst3" "$app/Models/Mine.onnx" "$app/Glass pad.vtpreset" "$app/SeparationTimes.txt" \
        "$config/Ravedavev/Vizidazozi.settings"; do
        check "$where: $kept was removed" '[ -e "$kept" ]'
    done
    for named in "Removed $home/.vst3/Vizidazozi.vst3" "Removed $app/Models/VizidazoziStems.onnx" "$app/" \
        "$config/Ravedavev/Vizidazozi.settings" "$app/SeparationTimes.txt" "$app/Models/Mine.onnx"; do
        check "$where: the report does not name $named: $report" 'grep -qF "$named" <<<"$report"'
    done

    # Again, with nothing left to remove: it says so and still names what stays.
    report="$(HOME="$home" XDG_CONFIG_HOME="$configHome" "$source/tools/install.sh" --uninstall 2>&1)"
    check "$where: a second uninstall does not say it was not installed: $report" 'grep -q "was not installed" <<<"$report"'
    check "$where: a second uninstall does not name the settings: $report" \
        'grep -qF "$config/Ravedavev/Vizidazozi.settings" <<<"$report"'
done
echo "uninstall: $failures failed"
[ "$failures" -eq 0 ]
