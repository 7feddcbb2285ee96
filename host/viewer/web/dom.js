// How every part of the page finds its elements.

export const $ = (id) => document.getElementById(id);
