// Settings that carry in-process addresses (a path or a list of points that
// code in the same process hands to an item) take the address itself as
// the value pointer of a configure call. A value that reaches the same key
// from a script or a parameter file is text, and its pointer points at
// that text, not at an object: using it as one would let outside input
// choose what memory the item reads and frees. So such keys accept only an
// address that an in-process caller vouches for during its configure call:
//
//     ZQ_InProcessAddress value(path);
//     polyline->configure("plpath", value.text(), (char *)NULL);
//
// and their parse procedures check ZQ_InProcessAddress::vouched(value).
// Vouching is per thread and lasts as long as the object.
#ifndef ZQPLOT_ZQ_INPROCESSADDRESS_H
#define ZQPLOT_ZQ_INPROCESSADDRESS_H

class ZQ_InProcessAddress {
  public:
    explicit ZQ_InProcessAddress(const void *address);
    ~ZQ_InProcessAddress();
    ZQ_InProcessAddress(const ZQ_InProcessAddress &) = delete;
    ZQ_InProcessAddress &operator=(const ZQ_InProcessAddress &) = delete;

    // The value to pass to configure: the address itself (null stays null).
    char *text() const;
    // Whether a configure value is an address vouched for on this thread.
    static bool vouched(const char *value);

  private:
    const void *address;
};

#endif
