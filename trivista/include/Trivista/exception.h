// The engine's exceptions and its assertion. The engine reports failures only by throwing one of
// these (it shows no message and writes no log); whoever calls it decides what to do with them.
// Messages are French, as every text of the engine; each line feed is one '\n'.
#pragma once

#include <exception>
#include <string>

// Root of the engine's exceptions: holds the message, set once by the constructor.
class Rivozi3VException : public std::exception {
  public:
    explicit Rivozi3VException(std::string message = "") : m_Message(std::move(message)) {}
    ~Rivozi3VException() override = default;
    const char* what() const noexcept override { return m_Message.c_str(); }

  protected:
    std::string m_Message;
};

// A broken precondition: the condition message, "\n\n", the file path, " (", the line, ")".
class V3D_ASSERT_EXCEPTION : public Rivozi3VException {
  public:
    V3D_ASSERT_EXCEPTION(const std::string& file, int line, const std::string& message);
};

// "Erreur dans le chargement de " + file + "\n\n" + detail.
class V3D_LOADING_FAILED : public Rivozi3VException {
  public:
    V3D_LOADING_FAILED(const std::string& file, const std::string& detail);
};

// "Fonctionnalité non supportée\n\n" + text.
class V3D_UNSUPPORTED : public Rivozi3VException {
  public:
    explicit V3D_UNSUPPORTED(const std::string& text);
};

// Always "Renderer OpenGL\n\nEchec ....!!!", whatever detail and operation it is given.
class V3D_RENDERER_EXCEPTION : public Rivozi3VException {
  public:
    V3D_RENDERER_EXCEPTION(const std::string& detail, const std::string& operation);
};

// The engine's assertion: when the condition does not hold, throws V3D_ASSERT_EXCEPTION with
// "Condition non satisfaite\n\n" + the condition's source text, the unit's path
// ("Rivozi3V\\SmartPtr", "Rivozi3V\\ResourceManager"...) and the line of the check.
#define V3D_ASSERT(condition, unit)                                                                \
    do {                                                                                           \
        if (!(condition))                                                                          \
            throw V3D_ASSERT_EXCEPTION(unit, __LINE__, "Condition non satisfaite\n\n" #condition); \
    } while (false)
