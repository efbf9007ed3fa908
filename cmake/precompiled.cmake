# Headers that nearly every file includes, compiled once per target instead of once per file.
set(OVREL_PCH_HEADERS
  <QByteArray> <QString> <QList> <QHash> <QObject> <QPointer> <QDateTime> <QUrl> <QTimer>
  <QWidget> <QNetworkReply> <QNetworkRequest>
  <QCoro/QCoroTask>
  <boost/json/value.hpp> <boost/json/object.hpp> <boost/json/array.hpp> <boost/json/string.hpp>
  <chrono> <functional> <memory> <optional> <string> <utility> <vector>)

# Gives `target` its own precompiled header of the shared list and `extra`.
function(ovrel_precompile target)
  if(OVREL_PCH)
    target_precompile_headers(${target} PRIVATE ${OVREL_PCH_HEADERS} ${ARGN})
  endif()
endfunction()

# Lets `target` use the precompiled header of `from` (same flags, so the same header).
function(ovrel_reuse_precompiled target from)
  if(OVREL_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()

# Each class's moc output is included by its own source, so it compiles in that source's batch; a
# target's mocs_compilation.cpp is then empty or nearly so, and loading the precompiled header for it
# costs more than it saves. Walks `dir` and its subdirectories.
function(ovrel_mocs_without_precompiled dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      get_target_property(binary_dir ${target} BINARY_DIR)
      set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    ovrel_mocs_without_precompiled(${subdirectory})
  endforeach()
endfunction()
