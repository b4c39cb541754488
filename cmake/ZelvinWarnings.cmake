# Warnings on and kept at zero for our own targets.
function(zelvin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(ZELVIN_UNITY_BUILD)
    # A batch includes its sources into one file, so GCC takes a source's anonymous-namespace types for
    # a header's and warns about every test class built on them; that only means something in headers.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Two precompiled headers, each built once and reused by every target of its kind: a lean one of the Qt
# core and standard headers nearly every file uses, and one that adds the widget headers. The JSON header
# stays out: it would make the header several times larger, and loading it costs every file that does not
# need it more than parsing it costs the files that do.
set(ZELVIN_PCH_CORE_HEADERS
  <QtCore/QString> <QtCore/QByteArray> <QtCore/QList> <QtCore/QHash> <QtCore/QObject>
  <QtCore/QDateTime> <QtCore/QStringList> <optional> <vector> <functional> <memory>
  <qcoro/qcorotask.h>)
set(ZELVIN_PCH_WIDGET_HEADERS <QtWidgets/QWidget> <QtWidgets/QLabel> <QtWidgets/QBoxLayout>)

function(zelvin_pch_host name)
  set(source ${CMAKE_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Hosts the shared precompiled header.\n")
  endif()
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
  zelvin_warnings(${name})
endfunction()

# Called once the packages are found.
function(zelvin_pch_setup)
  zelvin_pch_host(zelvin_pch_core Qt6::Core QCoro6::Core)
  target_precompile_headers(zelvin_pch_core PRIVATE ${ZELVIN_PCH_CORE_HEADERS})
  zelvin_pch_host(zelvin_pch_widgets Qt6::Core Qt6::Gui Qt6::Widgets QCoro6::Core)
  target_precompile_headers(zelvin_pch_widgets PRIVATE ${ZELVIN_PCH_CORE_HEADERS} ${ZELVIN_PCH_WIDGET_HEADERS})
endfunction()

# `zelvin_pch(target)` for logic targets, `zelvin_pch(target WIDGETS)` for targets that use widgets.
function(zelvin_pch target)
  if("WIDGETS" IN_LIST ARGN)
    target_precompile_headers(${target} REUSE_FROM zelvin_pch_widgets)
  else()
    target_precompile_headers(${target} REUSE_FROM zelvin_pch_core)
  endif()
endfunction()
