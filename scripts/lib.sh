# Shared by the scripts: installs missing Debian packages and configures builds.

# ensure_packages [APT-OPTION...] PKG...: installs the packages that are not
# installed yet; leading arguments that start with "-" go to apt-get install.
ensure_packages() {
    local options=()
    while [ $# -gt 0 ] && [ "${1#-}" != "$1" ]; do
        options+=("$1")
        shift
    done
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ ${#missing[@]} -eq 0 ]; then
        return 0
    fi
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    echo "Installing: ${missing[*]}"
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${options[@]}" "${missing[@]}"
}

# The packages every build needs.
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev libpng-dev)

# The packages the zevseg command-line tool needs: image files, arguments,
# JSON, and the font its sample page is set in. TIFF pages are read with
# libtiff itself, one pass over the directories; scanned PDFs through qpdf,
# their JBIG2 images through jbig2dec.
# help2man makes the man pages from the tool's --help.
TOOL_PACKAGES=(libleptonica-dev libtiff-dev libqpdf-dev libcli11-dev nlohmann-json3-dev libfreetype-dev fonts-dejavu-core help2man jbig2dec)

# The packages the document layer (mrc/) builds with, and the programs its
# tests check documents with: renderers, a JBIG2 decoder, DjVu tools.
DOCUMENT_PACKAGES=(libleptonica-dev libqpdf-dev libjpeg62-turbo-dev zlib1g-dev qpdf djvulibre-bin poppler-utils mupdf-tools jbig2dec)

# The packages the Python binding and its tests need, for Debian's python3.
PYTHON_PACKAGES=(python3 python3-numpy python3-pil python3-pytest python3-dask python3-distributed)

# Parallel build and test jobs: JOBS from the environment, else every core.
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
