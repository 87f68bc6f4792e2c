# Checks that includes run only downwards through the layers of the tree:
#
#   core -> services -> desktop -> reader | writer -> tools
#
# A file may include its own folder and any folder to the left; reader/ and
# writer/ never include each other. Quoted includes only: system and Qt
# headers are not ours. A header that is not found in the tree (a generated
# moc or ui file) is not checked.
#
# Included from the top CMakeLists.txt (configuring fails on a wrong include),
# or run as a script: cmake -DSARN_LAYER_ROOT=<folder> -P IncludeLayers.cmake

set(SARN_LAYERS core services desktop reader writer tools)

# The rank of a layer; reader and writer share one.
function(sarn_layer_rank layer out)
  if(layer STREQUAL "core")
    set(${out} 0 PARENT_SCOPE)
  elseif(layer STREQUAL "services")
    set(${out} 1 PARENT_SCOPE)
  elseif(layer STREQUAL "desktop")
    set(${out} 2 PARENT_SCOPE)
  elseif(layer STREQUAL "reader" OR layer STREQUAL "writer")
    set(${out} 3 PARENT_SCOPE)
  else()
    set(${out} 4 PARENT_SCOPE)
  endif()
endfunction()

# May a file of layer `from` include a header of layer `to`?
function(sarn_layer_allows from to out)
  sarn_layer_rank(${from} rf)
  sarn_layer_rank(${to} rt)
  if(rt LESS rf OR from STREQUAL to)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(sarn_check_include_layers root)
  get_filename_component(root "${root}" ABSOLUTE)
  set(files)
  foreach(layer IN LISTS SARN_LAYERS)
    if(IS_DIRECTORY ${root}/${layer})
      file(GLOB_RECURSE found RELATIVE ${root} ${root}/${layer}/*.h ${root}/${layer}/*.cpp)
      list(APPEND files ${found})
    endif()
  endforeach()

  set(wrong)
  foreach(file IN LISTS files)
    string(REGEX MATCH "^[^/]+" layer "${file}")
    get_filename_component(dir "${file}" DIRECTORY)
    file(STRINGS ${root}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" name "${line}")
      # Beside the including file first, as the compiler looks.
      if(EXISTS ${root}/${dir}/${name})
        continue()
      endif()
      # Otherwise every header of that name in the tree; one that the layer may
      # include is enough.
      string(REPLACE "." "\\." pattern "${name}")
      set(targets)
      set(allowed FALSE)
      foreach(candidate IN LISTS files)
        if(candidate MATCHES "(^|/)${pattern}$")
          string(REGEX MATCH "^[^/]+" to "${candidate}")
          sarn_layer_allows(${layer} ${to} ok)
          if(ok)
            set(allowed TRUE)
          endif()
          list(APPEND targets ${candidate})
        endif()
      endforeach()
      if(targets AND NOT allowed)
        list(JOIN targets ", " shown)
        list(APPEND wrong "${file} includes ${shown}")
      endif()
    endforeach()
  endforeach()

  if(wrong)
    list(JOIN wrong "\n  " shown)
    message(FATAL_ERROR "Includes that run against the layers "
      "(core -> services -> desktop -> reader | writer -> tools):\n  ${shown}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  sarn_check_include_layers(${SARN_LAYER_ROOT})
endif()
