# m_pd.h names class_new class_new64 in a Pd64 build (every other host call
# keeps its name), so a Pd64 file imports class_new64: a list of host names
# (pd.def, an import list) for the Pd64 host is the normal list with that
# one line renamed, whatever its indentation.
function(holdlerp_pd64_names out text)
  string(REGEX REPLACE "(^|\n)([ \t]*)class_new(\n|$)" "\\1\\2class_new64\\3" renamed "${text}")
  set(${out} "${renamed}" PARENT_SCOPE)
endfunction()
