# The QML files the source checks read: every *.qml under a root, files under tests/ left out.
#
#   include(QmlSources.cmake)
#   tovrin_qml_sources(<root> <out>)   # <out>: paths relative to <root>, sorted
function(tovrin_qml_sources root out)
  get_filename_component(root "${root}" ABSOLUTE)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*.qml")
  list(FILTER found EXCLUDE REGEX "(^|/)tests/")
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
