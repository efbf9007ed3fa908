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
