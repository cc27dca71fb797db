// The session XML document on a session of 20 CT images of 64 x 64 holding 10,000 objects of 20
// points (500 per image):
// - BM_SessionOpen: STD_XML's reading constructor, Open and GetImages (images, objects, points and
//   displays built), beside a plain pugixml parse of the same file plus loading the 20 images with
//   the image constructor;
// - BM_SessionOpenSameWork: the same Open beside that parse and those loads plus the least code that
//   builds the same objects, points and displays from the parsed tree (from_chars, no checks), so
//   the ratio shows what Open costs beyond the work itself;
// - BM_SessionSave: the writing constructor and Save, beside pugixml building the same tree (its own
//   number setters) and saving it to a file.
// Both sides run in the same process on the same files, timed in thread CPU time; each benchmark
// reports both times and the ratio ours/peer as counters.
#include <Session/std_xml.h>
#include <StdForms/std_dialogs.h>
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "fixtures.h"

namespace {

using namespace kestrano::bench;
using namespace kestrano::testing;

constexpr int kImages = 20;
constexpr int kObjectsPerImage = 500;
constexpr int kPoints = 20;

// The images with their objects, and the session file written from them.
struct SessionData {
    TempDir dir;
    std::vector<std::unique_ptr<DCM_STRUCT>> images;
    std::vector<DCM_STRUCT*> list;
    bool saved = false;  // the session file was written
    std::string Folder() const { return dir.path().string() + "/"; }
    SessionData() {
        for (int i = 0; i < kImages; ++i) {
            DicomFixture f = CtFixture();
            f.rows = f.columns = 64;
            const std::string path = dir.File("im" + std::to_string(i) + ".dcm");
            WriteDicom(path, f);
            images.push_back(std::make_unique<DCM_STRUCT>(path.c_str(), false, true));
            DCM_STRUCT* image = images.back().get();
            for (int o = 0; o < kObjectsPerImage; ++o) {
                auto* object = new OBJ_OBJECT(image);
                object->SetName("Object " + std::to_string(o % 7));
                object->SetLineWidth(1.5f);
                for (int k = 0; k < kPoints; ++k)
                    object->Add(new OBJ_ELEMENT(0.37f * static_cast<float>(k + o % 50),
                                                63.0f / static_cast<float>(k + 3)));
                image->Objects->Add(object);
            }
            list.push_back(image);
        }
        STD_XML writer(Folder(), "s.xml", "P", "comment", &list, "S", "T");
        saved = writer.Save();
    }
};

SessionData& Data() {
    static SessionData data;
    return data;
}

// Ours: the reading constructor, Open and GetImages.
void OpenSession(SessionData& d) {
    STD_XML reader(d.Folder(), "s.xml");
    benchmark::DoNotOptimize(reader.Open());
    benchmark::DoNotOptimize(reader.GetImages());
}

void BM_SessionOpen(benchmark::State& state) {
    SessionData& d = Data();
    if (!d.saved) {
        state.SkipWithError("the session file was not written");
        return;
    }
    const std::string path = d.dir.File("s.xml");
    CompareCpu(
        state, [&] { OpenSession(d); },
        [&] {
            {
                pugi::xml_document doc;
                benchmark::DoNotOptimize(doc.load_file(path.c_str()));
                std::vector<std::unique_ptr<DCM_STRUCT>> loaded;
                for (int i = 0; i < kImages; ++i)
                    loaded.push_back(std::make_unique<DCM_STRUCT>(
                        d.dir.File("im" + std::to_string(i) + ".dcm").c_str(), false, true));
                benchmark::DoNotOptimize(loaded.data());
            }
        });
}
BENCHMARK(BM_SessionOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

float Float(pugi::xml_attribute a) {
    const char* text = a.value();
    float v = 0.0f;
    std::from_chars(text, text + std::strlen(text), v);
    return v;
}

void BM_SessionOpenSameWork(benchmark::State& state) {
    SessionData& d = Data();
    if (!d.saved) {
        state.SkipWithError("the session file was not written");
        return;
    }
    const std::string path = d.dir.File("s.xml");
    CompareCpu(
        state, [&] { OpenSession(d); },
        [&] {
            {
                pugi::xml_document doc;
                doc.load_file(path.c_str());
                std::vector<std::unique_ptr<DCM_STRUCT>> loaded;
                for (pugi::xml_node item : doc.document_element().child("APPLICATION").children("IMAGE")) {
                    auto image = std::make_unique<DCM_STRUCT>(
                        (d.Folder() + item.attribute("name").value()).c_str(), false, true);
                    for (pugi::xml_node o : item.children("OBJET")) {
                        auto* object = new OBJ_OBJECT();
                        object->SetIma(image.get());
                        object->SetName(o.attribute("name").value());
                        object->SetSensitivity(Float(o.attribute("sensitivity")));
                        object->visible = o.attribute("visible").as_int() == 1;
                        object->control = static_cast<short>(o.attribute("control").as_int());
                        object->lineType = static_cast<short>(o.attribute("lineType").as_int());
                        object->lineWidth = Float(o.attribute("lineWidth"));
                        object->lineStyle = static_cast<short>(o.attribute("lineStyle").as_int());
                        object->elementSize = o.attribute("elementSize").as_int();
                        object->elementType = static_cast<short>(o.attribute("elementType").as_int());
                        for (const char* name : {"lineColor", "elementColor"}) {
                            unsigned char* c = name[0] == 'l' ? object->lineColor : object->elementColor;
                            const pugi::xml_node colour = o.child(name);
                            c[0] = static_cast<unsigned char>(colour.attribute("r").as_int());
                            c[1] = static_cast<unsigned char>(colour.attribute("g").as_int());
                            c[2] = static_cast<unsigned char>(colour.attribute("b").as_int());
                            c[3] = static_cast<unsigned char>(colour.attribute("a").as_int());
                        }
                        for (pugi::xml_node e : o.child("ELEMENTS").children("ELEMENT"))
                            object->Add(new OBJ_ELEMENT(Float(e.attribute("x")), Float(e.attribute("y"))));
                        image->Objects->InsertFirst(object);
                    }
                    image->Build_Display();
                    loaded.push_back(std::move(image));
                }
                benchmark::DoNotOptimize(loaded.data());
            }
        });
}
BENCHMARK(BM_SessionOpenSameWork)->Unit(benchmark::kMillisecond)->Iterations(5);

// pugixml's own tree of the same content, saved with its own writer.
void PeerSave(const SessionData& d, const std::string& path) {
    pugi::xml_document doc;
    pugi::xml_node patient = doc.append_child("PATIENT");
    patient.append_attribute("id") = "P";
    pugi::xml_node app = patient.append_child("APPLICATION");
    app.append_attribute("name") = "SESSION";
    app.append_attribute("comment") = "comment";
    app.append_attribute("nbImages") = kImages;
    app.append_attribute("serieID") = "S";
    app.append_attribute("studyID") = "T";
    for (DCM_STRUCT* image : d.list) {
        pugi::xml_node item = app.append_child("IMAGE");
        item.append_attribute("name") = image->GetName();
        for (int32_t i = 0; i < image->Objects->GetCount(); ++i) {
            OBJ_OBJECT* object = image->Objects->GetAt(i);
            pugi::xml_node o = item.append_child("OBJET");
            o.append_attribute("name") = object->name.c_str();
            o.append_attribute("sensitivity") = object->sensitivity;
            o.append_attribute("visible") = object->visible ? 1 : 0;
            o.append_attribute("control") = object->control;
            o.append_attribute("lineType") = object->lineType;
            o.append_attribute("lineWidth") = object->lineWidth;
            o.append_attribute("lineStyle") = object->lineStyle;
            o.append_attribute("elementSize") = object->elementSize;
            o.append_attribute("elementType") = object->elementType;
            for (const char* name : {"lineColor", "elementColor"}) {
                const unsigned char* c = name[0] == 'l' ? object->lineColor : object->elementColor;
                pugi::xml_node colour = o.append_child(name);
                colour.append_attribute("r") = c[0];
                colour.append_attribute("g") = c[1];
                colour.append_attribute("b") = c[2];
                colour.append_attribute("a") = c[3];
            }
            pugi::xml_node elements = o.append_child("ELEMENTS");
            for (int32_t k = 0; k < object->GetCount(); ++k) {
                pugi::xml_node e = elements.append_child("ELEMENT");
                e.append_attribute("x") = object->GetAt(k)->x;
                e.append_attribute("y") = object->GetAt(k)->y;
            }
        }
    }
    doc.save_file(path.c_str(), "  ");
}

void BM_SessionSave(benchmark::State& state) {
    SessionData& d = Data();
    CompareCpu(
        state,
        [&] {
            {
                STD_XML writer(d.Folder(), "ours.xml", "P", "comment", &d.list, "S", "T");
                benchmark::DoNotOptimize(writer.Save());
            }
        },
        [&] { PeerSave(d, d.dir.File("peer.xml")); });
}
BENCHMARK(BM_SessionSave)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
