# Warnings on and kept at zero for our own targets.
function(zelvin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
endfunction()

# The heavy headers that nearly every translation unit pulls in.
function(zelvin_pch target)
  target_precompile_headers(${target} PRIVATE
    <QtCore/QString>
    <QtCore/QByteArray>
    <QtCore/QList>
    <QtCore/QHash>
    <QtCore/QObject>
    <QtCore/QDateTime>
    <optional>
    <vector>
    <functional>
    <nlohmann/json.hpp>
    <qcoro/qcorotask.h>)
endfunction()
