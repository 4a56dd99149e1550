#!/usr/bin/env bash
# Installs the Debian packages the plug-in needs (tools/deps.sh plugin), builds it in Release and installs the
# bundle into ~/.vst3 and the stem model into this user's Models folder. Run it as the user who will play the
# plug-in: it asks sudo for the packages. With a terminal it offers to give that user real-time rights.
# Usage: tools/install.sh            installs (again) for this user
#        tools/install.sh --uninstall removes the bundle and the installed model and says what it leaves
set -euo pipefail
cd "$(dirname "$0")/.."

bundleFolder="$HOME/.vst3"
bundle="$bundleFolder/Vizidazozi.vst3"
# The plug-in's own rule: XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
config="${XDG_CONFIG_HOME:-}"
[[ "$config" == /* ]] || config="$HOME/.config"
appData="$config/Ravedavev/Vizidazozi"
models="$appData/Models"
model="$models/VizidazoziStems.onnx"
# The workers start as real-time threads at the lowest priority and then take the priority of the host's audio
# thread, so the limit must be at least that priority. The limits file below (and JACK's own) writes 95, which
# leaves room for a host's audio priority up to it.
neededRtprio=95
limitsFile=/etc/security/limits.d/95-vizidazozi-realtime.conf

uninstall() {
    local removed=()
    [ -e "$bundle" ] && rm -rf "$bundle" && removed+=("$bundle")
    rm -f "$model.part"
    [ -e "$model" ] && rm -f "$model" && removed+=("$model")
    if ((${#removed[@]})); then
        printf 'Removed %s\n' "${removed[@]}"
    else
        echo "Vizidazozi was not installed for $(id -un): neither $bundle nor $model is there."
    fi
    echo "Left in place (remove them by hand to forget them too):"
    echo "    your presets and the favourite marks: $appData/ (*.vtpreset, Factory favourites.txt)"
    echo "    the settings: $config/Ravedavev/Vizidazozi.settings"
    echo "    the measured separation times: $appData/SeparationTimes.txt"
    local others
    others="$(find "$models" -maxdepth 1 -name '*.onnx' 2>/dev/null | sort || true)"
    [ -z "$others" ] || echo "    the other stem models you installed: $(paste -sd ' ' <<<"$others")"
    [ ! -f "$limitsFile" ] || echo "    the real-time limits: $limitsFile (and membership of the audio group)"
    echo "    the build and ONNX Runtime in this clone: build-release/ and build-cache/; the Debian packages"
}

# The real-time limit this login has; root and a user with CAP_SYS_NICE start real-time threads whatever it says.
rtprioLimit() {
    local limit
    limit="$(ulimit -r)"
    [ "$limit" = unlimited ] && limit=99
    echo "$limit"
}

# Whether some limits file already lets the audio group start threads at the needed priority (JACK's
# packages write one when asked to).
audioGroupHasRtprio() {
    local f
    for f in /etc/security/limits.conf /etc/security/limits.d/*.conf; do
        [ -f "$f" ] || continue
        awk -v need="$neededRtprio" '$1 == "@audio" && ($2 == "-" || $2 == "hard" || $2 == "soft") && $3 == "rtprio" &&
            ($4 == "unlimited" || $4 + 0 >= need) { found = 1 } END { exit !found }' "$f" && return 0
    done
    return 1
}

offerRealtime() {
    local user limit answer
    user="$(id -un)"
    limit="$(rtprioLimit)"
    if [ "$(id -u)" -eq 0 ]; then
        echo "Real-time rights: root starts the voice workers as real-time threads whatever ulimit -r says."
        return
    fi
    if [ "$limit" -ge "$neededRtprio" ]; then
        echo "Real-time rights: $user may start the voice workers as real-time threads (ulimit -r is $(ulimit -r))."
        return
    fi
    if [ "$limit" -gt 0 ]; then
        echo "Real-time rights: $user may start real-time threads up to priority $limit (ulimit -r), but the voice workers"
        echo "take the priority of the host's audio thread: under a host whose audio runs above $limit every voice is"
        echo "rendered on the host's audio thread alone, about three times slower (see the README); $neededRtprio leaves room for any host."
    else
        echo "Real-time rights: $user may not start real-time threads (ulimit -r is $limit, $neededRtprio is needed), so every"
        echo "voice is rendered on the host's audio thread alone, about three times slower (see the README)."
    fi
    if id -nG "$user" | tr ' ' '\n' | grep -qx audio && audioGroupHasRtprio; then
        echo "$user is in the audio group, which may: log out and in again (a host started before keeps the old limit)."
        return
    fi
    if [ ! -t 0 ] || [ ! -t 1 ]; then
        return
    fi
    command -v sudo >/dev/null || return
    local plan="add $user to the audio group"
    audioGroupHasRtprio || plan+=" and write $limitsFile (@audio: rtprio 95, memlock unlimited)"
    read -r -p "Give $user real-time rights now with sudo: $plan? [y/N] " answer || answer=""
    [[ "$answer" == [yY]* ]] || { echo "Left as it is."; return; }
    sudo usermod -a -G audio "$user"
    if ! audioGroupHasRtprio; then
        printf '%s\n' "# Real-time threads for audio software (Vizidazozi's voice workers), for members of the audio group." \
            "@audio - rtprio 95" "@audio - memlock unlimited" | sudo tee "$limitsFile" >/dev/null
    fi
    echo "Done: log out and in again (or restart the computer), then \`ulimit -r\` says $neededRtprio or more and the plug-in's workers start in real time."
}

case "${1:-}" in
    --uninstall) uninstall; exit 0 ;;
    "") ;;
    *) echo "usage: $0 [--uninstall]" >&2; exit 2 ;;
esac

tools/deps.sh plugin
# The runtime first: a plug-in installed without it could never separate stems.
if ! ortLibrary="$(tools/fetch-onnxruntime.sh "$PWD/build-cache/onnxruntime")"; then
    echo "Vizidazozi was not installed: ONNX Runtime, which stem separation needs, could not be fetched (see above)." >&2
    exit 1
fi
export CCACHE_BASEDIR="$PWD" CCACHE_SLOPPINESS=time_macros
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVT_BUILD_TESTS=OFF
cmake --build build-release --target Vizidazozi_VST3 -j "$(nproc)"

built=$(find build-release -maxdepth 4 -type d -name Vizidazozi.vst3 | head -n 1)
mkdir -p "$bundleFolder"
rm -rf "$bundle"
cp -R "$built" "$bundleFolder/"
# Stem separation opens ONNX Runtime from beside the plug-in's own library.
cp "$ortLibrary" "$bundle/Contents/x86_64-linux/libonnxruntime.so.1"
# The four-stem model SEPARATE uses, into this user's Models folder (the newest .onnx there is the one in use).
mkdir -p "$models"
cp resources/VizidazoziStems.onnx "$model.part"
mv -f "$model.part" "$model"
touch "$model"
echo "Installed $bundle and the stem model in $models"
offerRealtime
