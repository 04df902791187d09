# Installs the example key scripts with the line that says how to run each as it runs once
# installed: in the source tree through scripts/demo on examples/NAME, installed through
# minstall-demo on the installed file. Set before it runs: minstall_source_dir and
# minstall_docdir (relative to the prefix).
set(installed_examples "${CMAKE_INSTALL_PREFIX}/${minstall_docdir}/examples")
file(GLOB examples "${minstall_source_dir}/examples/*.keys")
foreach(source ${examples})
  get_filename_component(name "${source}" NAME)
  file(READ "${source}" text)
  string(REPLACE "scripts/demo " "minstall-demo " text "${text}")
  string(REPLACE " examples/" " ${installed_examples}/" text "${text}")
  message(STATUS "Installing: $ENV{DESTDIR}${installed_examples}/${name}")
  file(WRITE "$ENV{DESTDIR}${installed_examples}/${name}" "${text}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${installed_examples}/${name}")
endforeach()
