/*
 * Composes each exception's text in its constructor and keeps it in m_Message: the failed
 * condition or a heading, a blank line, then the detail.
 */
#include <Trivista/exception.h>

#include <locale>
#include <sstream>

V3D_ASSERT_EXCEPTION::V3D_ASSERT_EXCEPTION(const std::string& file, int line, const std::string& message) {
    std::ostringstream out;
    out.imbue(std::locale::classic());  // the line number without digit grouping, whatever the locale
    out << message << "\n\n" << file << " (" << line << ")";
    m_Message = out.str();
}

V3D_LOADING_FAILED::V3D_LOADING_FAILED(const std::string& file, const std::string& detail) {
    std::ostringstream out;
    out << "Erreur dans le chargement de " << file << "\n\n" << detail;
    m_Message = out.str();
}

V3D_UNSUPPORTED::V3D_UNSUPPORTED(const std::string& text) {
    std::ostringstream out;
    out << "Fonctionnalité non supportée\n\n" << text;
    m_Message = out.str();
}

V3D_RENDERER_EXCEPTION::V3D_RENDERER_EXCEPTION(const std::string& /*detail*/,
                                               const std::string& /*operation*/) {
    // Both arguments are dropped, so the text is the same whatever operation failed.
    m_Message = "Renderer OpenGL\n\nEchec ....!!!";
}
