# Licence texts that go into the wheel's metadata folder (.dist-info/licenses): the committed data
# and every library whose code the module carries.
set(license_dir ${SKBUILD_METADATA_DIR}/licenses)
install(FILES ${CMAKE_SOURCE_DIR}/data/README.md DESTINATION ${license_dir} RENAME data-o200k_base-and-jieba.md)
install(FILES ${ORVANE_USEARCH_DIR}/LICENSE DESTINATION ${license_dir} RENAME USearch.txt)
install(FILES ${ORVANE_USEARCH_DIR}/simsimd/LICENSE DESTINATION ${license_dir} RENAME SimSIMD.txt)
install(FILES ${ORVANE_USEARCH_DIR}/fp16/LICENSE DESTINATION ${license_dir} RENAME FP16.txt)

# Debian's copyright files of the libraries and table sources; another system installs without them.
function(orvane_license_from_debian package name)
  set(file /usr/share/doc/${package}/copyright)
  if(EXISTS ${file})
    install(FILES ${file} DESTINATION ${license_dir} RENAME ${name}.txt)
  elseif(ORVANE_STATIC_DEPENDENCIES)
    message(FATAL_ERROR "${file} is missing: the distributable wheel must carry ${name}'s licence")
  endif()
endfunction()
orvane_license_from_debian(libstemmer0d Snowball)
orvane_license_from_debian(aglfn Adobe-Glyph-List)
orvane_license_from_debian(libgs10-common ghostscript-encodings)
orvane_license_from_debian(poppler-data poppler-data-CMaps)

if(ORVANE_STATIC_DEPENDENCIES)
  orvane_license_from_debian(libssl3 OpenSSL)
  orvane_license_from_debian(gcc-12-base GCC-runtime)
  # Built by scripts/build_static_deps.sh, which keeps their licences beside the archives.
  foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
    file(GLOB built_licenses ${prefix}/licenses/*.txt)
    install(FILES ${built_licenses} DESTINATION ${license_dir})
  endforeach()
endif()
