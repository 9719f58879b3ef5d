% OLCAPTURE  Acquire single frames from an OLFG32 frame-grabber board.
%
%   [STATUS, ISOPEN] = OLCAPTURE('open') opens a board. With one board installed it is
%   opened at once; with several, the boards are listed as "number: alias text" and you
%   are asked to type the number of the one to open (the question repeats until the
%   answer is a listed number). The board's settings are read and one frame buffer is
%   reserved. A board that is still open is closed first.
%
%   [STATUS, ISOPEN] = OLCAPTURE('print') prints the open board's settings: its name,
%   the number of video sources and the current one, the frame types it offers and the
%   one set, the pixel depth in bytes and the frame size.
%
%   [STATUS, ISOPEN, IMAGE, REGION] = OLCAPTURE('grab') acquires one frame and returns
%   it whole as a uint8 array of size DEPTH-by-WIDTH-by-HEIGHT (the bytes of one pixel
%   along the first dimension, the columns along the second, the rows along the third),
%   so that squeeze(IMAGE)' shows a one-byte image upright.
%
%   [...] = OLCAPTURE('grab', [COLUMN ROW WIDTH-1 HEIGHT-1]) returns only that rectangle:
%   COLUMN and ROW (1-based) are rounded to the nearest pixel, the rectangle is cut at the
%   frame's edges, and REGION gives the rectangle actually copied in the same form. A
%   rectangle left without a pixel is refused.
%
%   [STATUS, ISOPEN] = OLCAPTURE('close') releases the frame buffer and the board.
%
%   STATUS is 1 when the command was carried out (0 when the command is not text);
%   ISOPEN is 1 while a board is open. A failure of the board's library ends the call
%   with an error showing the library's description of the failure.
%
%   Example:
%     olcapture('open');
%     olcapture('print');
%     [~, ~, img, used] = olcapture('grab', [101 51 99 49]);
%     imagesc(squeeze(img)'); colormap(gray); axis image;
%     olcapture('close');
