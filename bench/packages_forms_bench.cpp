// The dialog forms of Nucleform and Plugform, each constructed and shown, beside a plain QDialog of
// the same size holding as many plain widgets (and one QOpenGLWidget for each 2D viewer): what the
// forms' own building costs over Qt's. Interleaved in each iteration, wall time (showing waits for
// the window to be exposed and painted); ratio = form / plain.
#include <Nucleform/ipg_i_extension.h>
#include <Nucleform/ipg_i_histo.h>
#include <Nucleform/ipg_i_roi.h>
#include <Nucleform/ipg_i_substracttest.h>
#include <Panelwerk/viewer2d.h>
#include <Plugform/idb_i_acquisition.h>
#include <Plugform/idb_i_bmp2dcm.h>
#include <Plugform/idb_i_bmp2dcmfin.h>
#include <Plugform/idb_i_ctinfos.h>
#include <Plugform/idb_i_export_choose.h>
#include <Plugform/idb_i_mrinfos.h>
#include <Plugform/idb_i_nminfos.h>

#include <QLabel>
#include <QOpenGLWidget>
#include <QtTest/QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "bench_qt.h"

namespace kb = kestrano::bench;

namespace {

struct FormMaker {
    const char* name;
    std::function<std::unique_ptr<QDialog>()> make;
};

template <class F>
FormMaker Maker(const char* name) {
    return {name, [] { return std::make_unique<F>(); }};
}

const std::vector<FormMaker>& Makers() {
    static const std::vector<FormMaker> makers = {
        Maker<TIpg_i_ExtensionForm>("ipg_i_extension"),
        Maker<TIpg_i_HistoForm>("ipg_i_histo"),
        Maker<TIpg_i_RoiForm>("ipg_i_roi"),
        Maker<Tipg_i_substractForm>("ipg_i_substracttest"),
        {"idb_i_acquisition",
         [] {
             return std::make_unique<TIdb_Acquisition>(
                 nullptr, [] { return std::make_unique<TVideoTestSource>(640, 480); });
         }},
        Maker<TIdb_I_BmpToDcm>("idb_i_bmp2dcm"),
        Maker<TIdb_I_BmpToDcmFin>("idb_i_bmp2dcmfin"),
        Maker<TIdb_i_CTFields>("idb_i_ctinfos"),
        Maker<TIdb_i_MRFields>("idb_i_mrinfos"),
        Maker<TIdb_i_NMFields>("idb_i_nminfos"),
        Maker<TIdb_i_exp_chooser>("idb_i_export_choose")};
    return makers;
}

void ShowAndClose(QDialog& d) {
    d.show();
    (void)QTest::qWaitForWindowExposed(&d);
    QCoreApplication::processEvents();
    d.close();
}

void Forms(benchmark::State& state) {
    const FormMaker& maker = Makers()[static_cast<size_t>(state.range(0))];
    state.SetLabel(maker.name);
    // The peer's shape: the form's widget count and its viewers.
    int widgets = 0, viewers = 0;
    QSize peerSize;
    {
        std::unique_ptr<QDialog> probe = maker.make();
        widgets = static_cast<int>(probe->findChildren<QWidget*>().size());
        peerSize = probe->size();
        viewers = static_cast<int>(probe->findChildren<TViewer2D*>().size());
    }
    const auto ourSide = [&] {
        std::unique_ptr<QDialog> form = maker.make();
        ShowAndClose(*form);
    };
    const auto plainSide = [&] {
        QDialog peer;
        peer.setFixedSize(peerSize);
        for (int i = 0; i < viewers; ++i) new QOpenGLWidget(&peer);
        for (int i = viewers; i < widgets; ++i) new QLabel("Label", &peer);
        ShowAndClose(peer);
    };
    // Once each untimed: the first window of a kind pays for caches (fonts, GL driver) alone.
    ourSide();
    plainSide();
    double ours = 0, plain = 0;
    int runs = 0;
    for (auto _ : state) {
        auto t0 = kb::Clock::now();
        ourSide();
        auto t1 = kb::Clock::now();
        plainSide();
        auto t2 = kb::Clock::now();
        ours += kb::Seconds(t0, t1);
        plain += kb::Seconds(t1, t2);
        ++runs;
    }
    state.counters["form_ms"] = 1e3 * ours / runs;
    state.counters["plain_ms"] = 1e3 * plain / runs;
    state.counters["ratio"] = plain > 0 ? ours / plain : 0;
    state.counters["widgets"] = widgets;
}

}  // namespace

BENCHMARK(Forms)->DenseRange(0, 10)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
    return kb::RunQtBenchmarks(argc, argv);
}
