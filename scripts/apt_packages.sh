# Sourced by the set-up scripts: install_missing_packages PACKAGE... installs those of the Debian
# packages that are not installed yet (with sudo when not root), and does nothing when all are.
install_missing_packages() {
  local missing=() package sudo_cmd=""
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
