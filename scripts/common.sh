# Shared by the scripts: find Python 3.13 with its headers, install what is
# missing from Debian when running as root, prepare the virtual environment,
# and run each step saying what it is and how long it took. Source it; it
# defines functions only.

# Runs one step, a single command: "== WHAT" before it, and after it whether
# it passed and how long it took. The step's own status is returned. (A
# function passed as the command runs without errexit, as anything on the
# left of || does, so it must chain its commands with && itself.)
step() {
  local what=$1 start=$EPOCHREALTIME status=0
  shift
  echo "== $what"
  "$@" || status=$?
  local outcome=done
  [ "$status" -eq 0 ] || outcome="FAILED (status $status)"
  echo "== $what: $outcome after $(seconds_since "$start")"
  return "$status"
}

# Runs a command without its standard output (errors still show).
quietly() {
  "$@" >/dev/null
}

# The time since an $EPOCHREALTIME reading, as "12.3 s".
seconds_since() {
  local start=${1/,/.} now=${EPOCHREALTIME/,/.}  # the locale may write a comma
  awk -v start="$start" -v now="$now" 'BEGIN { printf "%.1f s", now - start }'
}

# Prints the path of a Python 3.13 interpreter whose Python.h exists.
find_python() {
  local candidate candidates=()
  [ -n "${VELTAMORE_PYTHON:-}" ] && candidates+=("$VELTAMORE_PYTHON")
  candidates+=(python3.13 /usr/bin/python3.13 /usr/local/bin/python3.13)
  if command -v pyenv >/dev/null 2>&1; then
    candidates+=("$(pyenv root)"/versions/3.13*/bin/python3.13)
  fi
  candidates+=("$HOME"/.pyenv/versions/3.13*/bin/python3.13)
  for candidate in "${candidates[@]}"; do
    command -v "$candidate" >/dev/null 2>&1 || continue
    "$candidate" - <<'PY' 2>/dev/null && { command -v "$candidate"; return 0; }
import os, sys, sysconfig
sys.exit(0 if sys.version_info[:2] == (3, 13)
         and os.path.isfile(os.path.join(sysconfig.get_paths()["include"], "Python.h")) else 1)
PY
  done
  return 1
}

# Installs the Debian packages given as arguments that are not installed yet.
# A package of another architecture (name:i386) brings that architecture
# into dpkg first.
need_debian_packages() {
  local missing=() architectures=() package architecture
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" && continue
    missing+=("$package")
    [[ $package == *:* ]] || continue
    architecture=${package##*:}
    [ "$architecture" = "$(dpkg --print-architecture)" ] && continue
    dpkg --print-foreign-architectures | grep -qx "$architecture" && continue
    [[ " ${architectures[*]} " == *" $architecture "* ]] || architectures+=("$architecture")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "veltamore needs these Debian packages; install them with:" >&2
    local setup=""
    for architecture in "${architectures[@]}"; do
      setup+="sudo dpkg --add-architecture $architecture && "
    done
    [ -z "$setup" ] || setup+="sudo apt-get update && "
    echo "  ${setup}sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
  for architecture in "${architectures[@]}"; do
    dpkg --add-architecture "$architecture"
  done
  echo "installing ${missing[*]}" >&2
  # Another install (an unattended upgrade, a second run) may hold apt's
  # locks for a while: wait for them rather than fail.
  local wait=(-o DPkg::Lock::Timeout=600 -o Acquire::Lock::Timeout=600)
  apt-get "${wait[@]}" update -qq &&
    DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" install -y -qq "${missing[@]}" >/dev/null
}

# Makes sure a Python 3.13 with headers exists, installing Debian's when
# running as root on a machine that has none; prints its path.
python_with_headers() {
  local python
  if python=$(find_python); then
    echo "$python"
    return 0
  fi
  need_debian_packages python3.13 python3.13-dev python3.13-venv >&2 || return 1
  find_python || { echo "no Python 3.13 with its headers (Python.h) found" >&2; return 1; }
}

# Creates (or reuses) the virtual environment $1 with the interpreter $2.
make_venv() {
  local venv=$1 python=$2
  if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 13))'; then
    rm -rf "$venv" && "$python" -m venv "$venv" || return
  fi
  "$venv/bin/python" -m pip install --quiet --upgrade pip >/dev/null
}
