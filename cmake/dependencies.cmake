# Finds every build dependency before anything is built, and stops with one message that names
# all that are missing together with the packages that provide them.

# The distributable build links the C++ runtime and every library but the C library into the
# module, from the static archives that scripts/build_static_deps.sh makes (CMAKE_PREFIX_PATH).
option(ORVANE_STATIC_DEPENDENCIES "link the C++ runtime and the libraries into the module" OFF)
if(ORVANE_STATIC_DEPENDENCIES)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()

set(orvane_missing "")
# what: the missing piece; debian: Debian/Ubuntu packages; fedora: Fedora packages ("" if unknown)
function(orvane_require found what debian fedora)
  if(NOT found)
    set(line "  - ${what}: apt-get install ${debian}")
    if(fedora)
      string(APPEND line "  (Fedora: dnf install ${fedora})")
    endif()
    list(APPEND orvane_missing "${line}")
    set(orvane_missing "${orvane_missing}" PARENT_SCOPE)
  endif()
endfunction()

find_package(Python 3.10 QUIET COMPONENTS Interpreter Development.Module)
orvane_require("${Python_Development.Module_FOUND}" "Python 3.10+ headers" python3-dev python3-devel)

find_package(ICU QUIET COMPONENTS uc data)
orvane_require("${ICU_FOUND}" "ICU (libicuuc)" libicu-dev libicu-devel)

find_package(OpenSSL QUIET COMPONENTS Crypto)
orvane_require("${OpenSSL_FOUND}" "OpenSSL's libcrypto" libssl-dev openssl-devel)

find_package(qpdf 11.3 QUIET)
orvane_require("${qpdf_FOUND}" "qpdf 11.3+" libqpdf-dev qpdf-devel)

find_package(simdjson CONFIG QUIET)
orvane_require("${simdjson_FOUND}" "simdjson" libsimdjson-dev simdjson-devel)

# Snowball's C library, linked in statically.
find_path(ORVANE_STEMMER_INCLUDE_DIR libstemmer.h)
find_library(ORVANE_STEMMER_LIBRARY NAMES libstemmer.a)
orvane_require("${ORVANE_STEMMER_INCLUDE_DIR}" "Snowball's libstemmer.h" libstemmer-dev libstemmer-devel)
orvane_require("${ORVANE_STEMMER_LIBRARY}" "Snowball's libstemmer.a" libstemmer-dev "")

# Tables read at build time: the Adobe Glyph List, ghostscript's base encodings, the Adobe
# CID-to-Unicode maps. They are the build machine's files, in a cross build too.
find_file(ORVANE_GLYPH_LIST glyphlist.txt PATHS /usr/share/aglfn NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
orvane_require("${ORVANE_GLYPH_LIST}" "the Adobe Glyph List (/usr/share/aglfn)" aglfn "")
file(GLOB ORVANE_GS_ENCODINGS /usr/share/ghostscript/*/Resource/Init/gs_std_e.ps
                              /usr/share/ghostscript/Resource/Init/gs_std_e.ps)
orvane_require("${ORVANE_GS_ENCODINGS}" "ghostscript's encoding resources" libgs10-common ghostscript)
find_file(ORVANE_GB1_CMAP Adobe-GB1-UCS2 PATHS /usr/share/poppler/cMap/Adobe-GB1 NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
orvane_require("${ORVANE_GB1_CMAP}" "poppler's CID-to-Unicode maps" poppler-data poppler-data)

# USearch's headers: inside the source archive, or fetched by scripts/setup.sh in a checkout.
set(ORVANE_USEARCH_DIR ${CMAKE_SOURCE_DIR}/third_party/usearch CACHE PATH "USearch 2.21.4 package folder")
if(NOT EXISTS ${ORVANE_USEARCH_DIR}/include/usearch/index_dense.hpp)
  list(APPEND orvane_missing
    "  - USearch 2.21.4's headers in ${ORVANE_USEARCH_DIR}: run scripts/setup.sh (it unpacks the npm package usearch@2.21.4 there)")
endif()

if(orvane_missing)
  list(JOIN orvane_missing "\n" missing_lines)
  message(FATAL_ERROR "Missing build dependencies:\n${missing_lines}\n"
                      "On Debian or Ubuntu, scripts/setup.sh installs them all.")
endif()
