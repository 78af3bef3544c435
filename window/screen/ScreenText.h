// Our texts (UTF-8) and images (by file name in the program's resources) for the toolkit.
#pragma once
#include <QPixmap>
#include <QString>
#include <string>

inline QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline QPixmap Resource(const std::string& name) { return QPixmap(QStringLiteral(":/") + FromUtf8(name)); }
