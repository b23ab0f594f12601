# Helpers over the machine's configured Debian package sources (sourced by the packaging
# scripts). Nothing here names a mirror: every address comes from the machine's own apt setup.

# Every configured "deb" source, one "URI SUITE COMPONENTS..." line each, from the one-line
# format (sources.list, sources.list.d/*.list) and the deb822 format (sources.list.d/*.sources).
apt_deb_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # deb [options] URI SUITE COMPONENT...
    sed -n -E 's/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?//p' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (types ~ /(^|[[:space:]])deb([[:space:]]|$)/ && enabled !~ /^[Nn]o/)
          for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++) print uris[u], suites[s], comps
        types = ""; nu = ns = 0; comps = ""; enabled = ""
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      {
        key = tolower($1); sub(/:$/, "", key); $1 = ""; sub(/^[[:space:]]+/, "")
        if (key == "types") types = $0
        else if (key == "uris") nu = split($0, uris, /[[:space:]]+/)
        else if (key == "suites") ns = split($0, suites, /[[:space:]]+/)
        else if (key == "components") comps = $0
        else if (key == "enabled") enabled = $0
      }
      END { flush() }' "$f"
  done
}

# The URI of the configured archive that carries the machine's own release (not -security,
# not -updates): the place to take another Debian release from.
apt_debian_mirror() {
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  apt_deb_sources | awk -v c="$codename" '$2 == c { print $1; exit }'
}

# apt_source_download DIR PACKAGE...: Debian source packages of the machine's release into DIR,
# through a private source list ("deb-src" twins of the configured "deb" sources) and private
# package lists under DIR, so the machine's own apt state is left as it was.
apt_source_download() {
  local dir
  mkdir -p "$1/apt/lists/partial" "$1/apt/archives/partial"
  dir=$(cd "$1" && pwd); shift
  apt_deb_sources | awk '{ print "deb-src", $0 }' >"$dir/apt/sources.list"
  if [ ! -s "$dir/apt/sources.list" ]; then
    echo "no Debian package source is configured on this machine" >&2
    return 1
  fi
  local opts=(-o "Dir::Etc::SourceList=$dir/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$dir/apt/lists" -o "Dir::Cache::Archives=$dir/apt/archives"
    -o Debug::NoLocking=true -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update -qq
  (cd "$dir" && apt-get "${opts[@]}" source --download-only -qq "$@")
}
