#ifndef NOLU_ADTEXTLABEL_H
#define NOLU_ADTEXTLABEL_H

#include <QLabel>
#include <QSize>

// A rich text label without word wrap whose size comes from one layout of
// its text. A plain label works its size hints out from several layouts of
// the whole text at different widths, which all come to the text's own
// size when it does not wrap; for the longest ad text kept that is several
// times the work, on the GUI thread, for every ad.
class AdTextLabel : public QLabel
{
public:
    AdTextLabel();

    // Sets the rich text and measures it.
    void setRichText(const QString &html);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void measure();

    QSize textSize; // invalid until there is a text
};

#endif
