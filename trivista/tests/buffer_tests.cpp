// Hardware buffers and vertex declarations: offsets, locks, fills (empty and unmappable ones) and
// the arrays a vertex buffer sets up.
#include <Trivista/rendererbuffer.h>
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <cstring>
#include <vector>

#include "gl_fixture.h"

using namespace trivista_testing;

namespace {

// Reads a parameter of the buffer bound to target, so the caller binds it first and a context must
// be current. The -1 stays if OpenGL refuses the query.
GLint BufferParameter(GLenum target, GLenum name) {
    auto get = reinterpret_cast<PFNGLGETBUFFERPARAMETERIVARBPROC>(
        QOpenGLContext::currentContext()->getProcAddress("glGetBufferParameterivARB"));
    GLint value = -1;
    get(target, name, &value);
    return value;
}

// The bytes of a buffer object, read back through OpenGL.
std::vector<float> Contents(V3D_I_BUFFER_BASE* buffer, size_t count) {
    // The OpenGL name is only reachable through the concrete vertex buffer type.
    auto* vertices = dynamic_cast<RendererVertexBuffer*>(buffer);
    std::vector<float> out(count);
    Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, vertices->GetBufferId());
    Glext::glGetBufferSubDataARB(GL_ARRAY_BUFFER_ARB, 0, GLsizeiptrARB(count * sizeof(float)), out.data());
    // This also drops a binding that Lock made, and Unlock needs that binding. Unlock must
    // therefore come before a call to this helper.
    Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    return out;
}

}  // namespace

// The two streams are interleaved in the input to show that each keeps its own running offset and
// its own order.
TEST(Buffers, DeclarationOffsetsRunPerStream) {
    GLPanel panel;
    V3D_OGL_RENDERER* renderer = Renderer();
    const V3D_DECLARATION_ELEMENT elements[] = {
        {0, ELEMENT_POSITION, TYPE_FLOAT3},  {1, ELEMENT_TEXCOORD1, TYPE_FLOAT2},
        {0, ELEMENT_NORMAL, TYPE_FLOAT3},    {1, ELEMENT_COLOR, TYPE_UBYTE4},
        {0, ELEMENT_TEXCOORD0, TYPE_FLOAT2},
    };
    V3D_DECLARATION handle = renderer->CreateDeclaration(elements);
    const auto* declaration =
        dynamic_cast<const V3D_RENDERER_DECLARATION*>(static_cast<V3D_I_DECLARATION*>(handle));
    ASSERT_NE(declaration, nullptr);
    struct Case {
        unsigned stream;
        std::vector<int> kinds, types, offsets;
    };
    // TYPE_FLOAT3 takes 12 bytes and TYPE_FLOAT2 takes 8, hence 0, 12, 24 in stream 0 and 0, 8 in
    // stream 1. Stream 7 is valid but unused, so its list is empty.
    const Case cases[] = {
        {0,
         {ELEMENT_POSITION, ELEMENT_NORMAL, ELEMENT_TEXCOORD0},
         {TYPE_FLOAT3, TYPE_FLOAT3, TYPE_FLOAT2},
         {0, 12, 24}},
        {1, {ELEMENT_TEXCOORD1, ELEMENT_COLOR}, {TYPE_FLOAT2, TYPE_UBYTE4}, {0, 8}},
        {7, {}, {}, {}},
    };
    for (const Case& c : cases) {
        const auto& list = declaration->GetElements(c.stream);
        ASSERT_EQ(list.size(), c.kinds.size()) << c.stream;
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].Kind, c.kinds[i]);
            EXPECT_EQ(list[i].Type, c.types[i]);
            EXPECT_EQ(list[i].Offset, c.offsets[i]) << c.stream << " " << i;
        }
    }
    // Stream 8 is the first one out of range.
    const V3D_DECLARATION_ELEMENT bad[] = {{8, ELEMENT_POSITION, TYPE_FLOAT3}};
    EXPECT_THROW(renderer->CreateDeclaration(bad), V3D_ASSERT_EXCEPTION);
}

TEST(Buffers, LockReadsWhatFillWroteAndFailedMapWritesNothing) {
    GLPanel panel;
    V3D_OGL_RENDERER* renderer = Renderer();
    std::vector<float> data(16);
    // Each element has its own value, so a read at a wrong offset shows up.
    for (int i = 0; i < 16; ++i) data[i] = float(i) * 1.5f;
    V3D_BUFFER<float> buffer = renderer->CreateVertexBuffer<float>(16, 0, data.data());
    EXPECT_EQ(buffer.GetCount(), 16u);
    EXPECT_EQ(Contents(buffer.GetBuffer(), 16), data);

    // Lock (16, 0, 0): the mapped address + 16, mapped for reading and writing.
    const auto* at16 = static_cast<const float*>(buffer->Lock(16, 0, 0));
    ASSERT_NE(at16, nullptr);
    // Lock leaves the buffer bound, which is what lets this query see it. No flags means both
    // accesses.
    EXPECT_EQ(BufferParameter(GL_ARRAY_BUFFER_ARB, GL_BUFFER_ACCESS_ARB), GL_READ_WRITE_ARB);
    // The offset is in bytes: 16 / 4 is float 4, and 11 floats further is float 15, the last.
    EXPECT_EQ(at16[0], data[4]);
    EXPECT_EQ(at16[11], data[15]);
    // A buffer already mapped cannot be mapped again: Fill throws and writes nothing.
    std::vector<float> other(16, -7.0f);
    // Written out instead of EXPECT_THROW because the message is compared too.
    try {
        buffer.Fill(other.data(), 16);
        ADD_FAILURE() << "no exception";
    } catch (const V3D_RENDERER_EXCEPTION& e) {
        EXPECT_STREQ(e.what(), "Renderer OpenGL\n\nEchec ....!!!");
    }
    // The first mapping is still valid after the refused one and shows the old values.
    EXPECT_EQ(at16[0], data[4]);
    // OpenGL does not read back a mapped buffer, so it is unmapped before Contents.
    buffer->Unlock();
    EXPECT_EQ(Contents(buffer.GetBuffer(), 16), data);

    EXPECT_THROW(buffer.Fill(nullptr, 16), V3D_ASSERT_EXCEPTION);
    // With both flags given, write-only wins.
    const auto* write = static_cast<float*>(buffer->Lock(0, 0, LOCK_WRITE_ONLY | LOCK_READ_ONLY));
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(BufferParameter(GL_ARRAY_BUFFER_ARB, GL_BUFFER_ACCESS_ARB), GL_WRITE_ONLY_ARB);
    buffer->Unlock();
}

TEST(Buffers, FillAndKeepWritesTheBufferAndAppendsTheSameElementsToTheCopy) {
    GLPanel panel;
    V3D_OGL_RENDERER* renderer = Renderer();
    // Two chunks cover 32768 floats and leave 7232 for the last one.
    const uint32_t count = 40000;  // chunks of 16384 floats: two whole ones and a part
    std::vector<float> data(count);
    for (uint32_t i = 0; i < count; ++i) data[i] = float(i) * 0.25f - 7.0f;
    V3D_BUFFER<float> buffer = renderer->CreateVertexBuffer<float>(count, 0);
    // The copy starts with two elements, to tell appending from overwriting.
    std::vector<float> copy{-1.0f, -2.0f};
    buffer.FillAndKeep(data.data(), count, copy);
    EXPECT_EQ(Contents(buffer.GetBuffer(), count), data);
    std::vector<float> expected{-1.0f, -2.0f};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(copy, expected);

    // A store already mapped: the exception, nothing written, the copy as it was.
    ASSERT_NE(buffer->Lock(0, 0, 0), nullptr);
    const std::vector<float> other(count, 5.0f);
    EXPECT_THROW(buffer.FillAndKeep(other.data(), count, copy), V3D_RENDERER_EXCEPTION);
    EXPECT_EQ(copy, expected);
    buffer->Unlock();
    EXPECT_EQ(Contents(buffer.GetBuffer(), count), data);
    // A null source is refused even though the buffer has room for the one element.
    EXPECT_THROW(buffer.FillAndKeep(nullptr, 1, copy), V3D_ASSERT_EXCEPTION);
    // A count of zero is accepted and leaves the copy alone.
    buffer.FillAndKeep(other.data(), 0, copy);
    EXPECT_EQ(copy, expected);
}

// A count of zero comes with a valid pointer here, so it is the size alone that is tested.
TEST(Buffers, EmptyBuffersAreMadeAndFilledThroughTheTypedHelpers) {
    GLPanel panel;
    V3D_OGL_RENDERER* renderer = Renderer();
    const float vertex[3] = {1, 2, 3};
    const uint32_t index = 0;
    V3D_BUFFER<float> vertices = renderer->CreateVertexBuffer<float>(0, 0, vertex);
    V3D_BUFFER<uint32_t> indices = renderer->CreateIndexBuffer<uint32_t>(0, 0, &index);
    EXPECT_EQ(vertices.GetCount(), 0u);
    EXPECT_EQ(indices.GetCount(), 0u);
    // BufferParameter looks at the bound buffer, so the vertex buffer is bound by hand.
    Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB,
                           dynamic_cast<RendererVertexBuffer*>(vertices.GetBuffer())->GetBufferId());
    EXPECT_EQ(BufferParameter(GL_ARRAY_BUFFER_ARB, GL_BUFFER_SIZE_ARB), 0);
    Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
    // Must not throw, although a zero-byte store cannot be mapped.
    vertices.Fill(vertex, 0);
    // Nothing to map in a zero-byte store.
    EXPECT_EQ(vertices->Lock(0, 0, 0), nullptr);
}

// Checks that the array pointers include the first vertex's offset, and which arrays and texture
// units are switched on and off along the way.
TEST(Buffers, VertexArraysStartAtTheFirstVertex) {
    GLPanel panel;
    V3D_OGL_RENDERER* renderer = Renderer();
    // 80 floats are 320 bytes, or 10 vertices of 32 bytes.
    V3D_BUFFER<float> buffer = renderer->CreateVertexBuffer<float>(80, 0);
    const V3D_DECLARATION_ELEMENT elements[] = {
        {0, ELEMENT_POSITION, TYPE_FLOAT3},
        {0, ELEMENT_NORMAL, TYPE_FLOAT3},
        {0, ELEMENT_TEXCOORD0, TYPE_FLOAT2},
        {1, ELEMENT_COLOR, TYPE_UBYTE4},
    };
    V3D_DECLARATION declaration = renderer->CreateDeclaration(elements);
    // Streams run from 0 to 7, so 8 is refused.
    EXPECT_THROW(V3D_OGL_RENDERER::Instance()->SetVertexBuffer(8, buffer.GetBuffer(), 32, 0, 0),
                 V3D_ASSERT_EXCEPTION);
    renderer->SetDeclaration(declaration);
    // SetVertexBuffer reads the layout from the current declaration, so SetDeclaration comes
    // first. The range is vertices 5 to 9.
    renderer->SetVertexBuffer(0, buffer.GetBuffer(), 32, 5, 9);
    struct Case {
        GLenum array, pointer, stride;
        uintptr_t offset;
    };
    // Vertex 5 starts at 5 x 32 = 160; the normal lies 12 bytes further and the texture
    // coordinates 24.
    const Case cases[] = {
        {GL_VERTEX_ARRAY, GL_VERTEX_ARRAY_POINTER, GL_VERTEX_ARRAY_STRIDE, 160},
        {GL_NORMAL_ARRAY, GL_NORMAL_ARRAY_POINTER, GL_NORMAL_ARRAY_STRIDE, 172},
        {GL_TEXTURE_COORD_ARRAY, GL_TEXTURE_COORD_ARRAY_POINTER, GL_TEXTURE_COORD_ARRAY_STRIDE, 184},
    };
    for (const Case& c : cases) {
        void* pointer = nullptr;
        // With a buffer bound, OpenGL keeps the array pointer as a byte offset into it, which is
        // why it compares with a plain number.
        glGetPointerv(c.pointer, &pointer);
        GLint stride = 0;
        glGetIntegerv(c.stride, &stride);
        EXPECT_TRUE(glIsEnabled(c.array)) << c.offset;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer), c.offset);
        EXPECT_EQ(stride, 32);
    }
    // Stream 0 carries no colour; the texture coordinates switched unit 0's texturing back on.
    EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &bound);
    EXPECT_EQ(GLuint(bound), dynamic_cast<RendererVertexBuffer*>(buffer.GetBuffer())->GetBufferId());
    // The next declaration switches every array and unit off again, unit 3 left active.
    renderer->SetDeclaration(declaration);
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE_ARB, &active);
    EXPECT_EQ(active, GL_TEXTURE3_ARB);
    // GL_TEXTURE_2D is switched per unit, so unit 0 must be active before it is queried.
    Glext::glActiveTextureARB(GL_TEXTURE0_ARB);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);

    // Further texture coordinates feed their own units: ELEMENT_TEXCOORD2 is unit 2.
    const V3D_DECLARATION_ELEMENT second[] = {{0, ELEMENT_POSITION, TYPE_FLOAT3},
                                              {0, ELEMENT_TEXCOORD2, TYPE_FLOAT2}};
    V3D_DECLARATION unit2 = renderer->CreateDeclaration(second);
    renderer->SetDeclaration(unit2);
    // Each vertex takes 12 + 8 = 20 bytes here, and the range starts at vertex 2.
    renderer->SetVertexBuffer(0, buffer.GetBuffer(), 20, 2, 3);
    GLint client = 0;
    // The client unit, which texture coordinate arrays use, is separate from the active unit that
    // glEnable uses.
    glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE_ARB, &client);
    EXPECT_EQ(client, GL_TEXTURE2_ARB);
    void* pointer = nullptr;
    glGetPointerv(GL_TEXTURE_COORD_ARRAY_POINTER, &pointer);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pointer), 52u);  // 12 + 2 x 20
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    // Acts on the client unit, so it must run while unit 2 is still selected.
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    Glext::glClientActiveTextureARB(GL_TEXTURE0_ARB);
    // Unit 2 has to be active both for the query and for switching its texturing off again.
    Glext::glActiveTextureARB(GL_TEXTURE2_ARB);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    glDisable(GL_TEXTURE_2D);
    Glext::glActiveTextureARB(GL_TEXTURE0_ARB);
    glDisableClientState(GL_VERTEX_ARRAY);
    Glext::glBindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
}
